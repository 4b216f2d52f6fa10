// The guard at guest address $000000: a guest that jumps into the exception vector table (a wild
// RTS or jump) lands here instead of running vectors as code.
#pragma once

#include "runtime/rt.h"

// Logs the trap, the stack around A7 and the retired instructions, then ends the guest call.
void pc_trap_vector_execution(rt_context* ctx);
