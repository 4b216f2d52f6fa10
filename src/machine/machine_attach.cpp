/*
 * Wires the machine into the guest runtime: it copies the runtime's current hooks, replaces only
 * the six register accessors, reinstalls them and hands the guest report a probe for the machine's
 * facts.
 */
#include "machine/machine_attach.h"

#include "app/guest_report.h"
#include "machine/host_hooks.h"
#include "machine/registers.h"
#include "runtime/rt_host.h"

namespace {

// Signal-safe: plain reads of process-lifetime globals and the running-owner hook.
void read_machine_facts(hw_report_machine_facts* facts) {
    facts->last_hw_read = g_hw_last_read;
    facts->cop1lc = hw_get_cop1lc();
    facts->beam_crossed = g_hw_beam_crossed;
    facts->beam_taken = g_hw_beam_taken;
    // Always 0 here.
    facts->beam_declined = 0;  // no wait declines a frame boundary
    facts->running_owner = hw_host_running_owner();
}

// A constant with static storage, so the report can keep its address for the whole process.
constexpr hw_report_machine_probe kMachineProbe = {read_machine_facts};

}  // namespace

void hw_attach_machine(void) {
    rt_host_hooks hooks = rt_host();
    hooks.read8 = hw_read8;
    hooks.read16 = hw_read16;
    hooks.read32 = hw_read32;
    hooks.write8 = hw_write8;
    hooks.write16 = hw_write16;
    hooks.write32 = hw_write32;
    rt_set_host_hooks(&hooks);
    hw_report_attach_machine(&kMachineProbe);
}
