#include "cpu.h"

namespace m68k::detail {

void add_logic_ops(Table&) {}

}  // namespace m68k::detail
