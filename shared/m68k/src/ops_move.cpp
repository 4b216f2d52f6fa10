#include "cpu.h"

namespace m68k::detail {

void add_move_ops(Table&) {}

}  // namespace m68k::detail
