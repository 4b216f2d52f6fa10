// Puts the machine's own register functions behind the guest runtime's custom-register and CIA
// windows; the runtime's other host hooks keep their defaults.
#pragma once

#include "machine/registers.h"
#include "runtime/rt_host.h"

inline void attach_machine_registers(void) {
    rt_host_hooks hooks{};
    hooks.read8 = hw_read8;
    hooks.read16 = hw_read16;
    hooks.read32 = hw_read32;
    hooks.write8 = hw_write8;
    hooks.write16 = hw_write16;
    hooks.write32 = hw_write32;
    rt_set_host_hooks(&hooks);
}
