#include "cpu.h"

namespace m68k::detail {

void add_flow_ops(Table&) {}

}  // namespace m68k::detail
