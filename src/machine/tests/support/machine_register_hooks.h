// Puts the machine's own register functions behind the guest runtime's custom-register and CIA
// windows, the way the program's bring-up does; the runtime's other host hooks stay as they are.
#pragma once

#include "machine/machine_attach.h"

inline void attach_machine_registers(void) { hw_attach_machine(); }
