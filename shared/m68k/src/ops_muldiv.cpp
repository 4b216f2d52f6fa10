#include "cpu.h"

namespace m68k::detail {

void add_muldiv_ops(Table&) {}

}  // namespace m68k::detail
