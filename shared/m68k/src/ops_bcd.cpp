#include "cpu.h"

namespace m68k::detail {

void add_bcd_ops(Table&) {}

}  // namespace m68k::detail
