/*
 * Holds the process-wide table of host hooks the runtime calls for chip-register accesses,
 * debugger stops and watchdog control. It starts from defaults whose register reads give 0 and
 * whose writes and debugger calls do nothing. rt_set_host_hooks replaces the table field by field,
 * rt_host hands out the current table, and rt_host_registers_attached tells whether the host
 * supplied every register hook.
 */
#include "runtime/rt_host.h"

#include "app/frame_watchdog.h"

namespace {

uint8_t no_chip_read8(uint32_t) { return 0; }
uint16_t no_chip_read16(uint32_t) { return 0; }
uint32_t no_chip_read32(uint32_t) { return 0; }
void no_chip_write8(uint32_t, uint8_t) {}
void no_chip_write16(uint32_t, uint16_t) {}
void no_chip_write32(uint32_t, uint32_t) {}
void no_debugger_stop(uint32_t, uint32_t) {}
int no_debugger_hold(void) { return 0; }

// Aggregate initialization is positional, so this order must match the field order of
// rt_host_hooks. The watchdog pair defaults to the frame watchdog's own functions, not to no-ops.
constexpr rt_host_hooks kDefaults = {
    no_chip_read8,   no_chip_read16,   no_chip_read32,   no_chip_write8,     no_chip_write16,
    no_chip_write32, no_debugger_stop, no_debugger_hold, hw_watchdog_disarm, hw_watchdog_rearm,
};

rt_host_hooks s_hooks = kDefaults;

template <typename Fn>
Fn or_default(Fn given, Fn fallback) {
    return given != nullptr ? given : fallback;
}

}  // namespace

void rt_set_host_hooks(const rt_host_hooks* hooks) {
    // A null table puts every default back, including hooks a previous call had set.
    if (hooks == nullptr) {
        s_hooks = kDefaults;
        return;
    }
    // Each null field keeps its default, so the table never holds a null pointer and callers of
    // rt_host need no check.
    s_hooks = rt_host_hooks{
        or_default(hooks->read8, kDefaults.read8),
        or_default(hooks->read16, kDefaults.read16),
        or_default(hooks->read32, kDefaults.read32),
        or_default(hooks->write8, kDefaults.write8),
        or_default(hooks->write16, kDefaults.write16),
        or_default(hooks->write32, kDefaults.write32),
        or_default(hooks->breakpoint_reached, kDefaults.breakpoint_reached),
        or_default(hooks->control_paused, kDefaults.control_paused),
        or_default(hooks->watchdog_disarm, kDefaults.watchdog_disarm),
        or_default(hooks->watchdog_rearm, kDefaults.watchdog_rearm),
    };
}

const rt_host_hooks& rt_host(void) { return s_hooks; }

bool rt_host_registers_attached(void) {
    // All six must be the host's own: a host that supplied only the three reads still counts as
    // not attached.
    return s_hooks.read8 != kDefaults.read8 && s_hooks.read16 != kDefaults.read16 &&
           s_hooks.read32 != kDefaults.read32 && s_hooks.write8 != kDefaults.write8 &&
           s_hooks.write16 != kDefaults.write16 && s_hooks.write32 != kDefaults.write32;
}
