#include "cpu.h"

namespace m68k::detail {

void add_bit_ops(Table&) {}

}  // namespace m68k::detail
