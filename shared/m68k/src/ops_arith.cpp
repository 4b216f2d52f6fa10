#include "cpu.h"

namespace m68k::detail {

void add_arith_ops(Table&) {}

}  // namespace m68k::detail
