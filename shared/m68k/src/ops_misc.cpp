#include "cpu.h"

namespace m68k::detail {

void add_misc_ops(Table&) {}

}  // namespace m68k::detail
