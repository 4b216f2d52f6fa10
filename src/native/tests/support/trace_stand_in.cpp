// The trap guard's row logs the guest trace, which the diagnostics above this room provide; tests
// that register the whole table without the recording stand-ins link this one.
#include "native/trap_guard.h"

void pc_log_retired_instructions(const char*) {}
