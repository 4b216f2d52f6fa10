#include "cpu.h"

namespace m68k::detail {

void add_shift_ops(Table&) {}

}  // namespace m68k::detail
