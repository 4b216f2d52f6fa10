// The emulated machine's own register functions behind the runtime's windows,
// on the runtime's guest clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "app/guest_report.h"
#include "machine/beam.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "machine/tests/support/machine_register_hooks.h"
#include "runtime/runtime.h"
#include "runtime/tests/runtime_fixture.h"
#include "testing/child_process.h"

namespace runtime_test {
namespace {

class RuntimeWithMachine : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        g_state = MachineState{};
        attach_machine_registers();
    }
};

TEST_F(RuntimeWithMachine, GuestRegisterAccessesReachTheMachine) {
    // Line 100 of the frame: VHPOSR reads it in its high byte.
    rt_add_guest_cycles(100 * kHwLineCycles + 7);
    call_top(guest::kChipIo);  // MOVE.W $DFF006,D0; MOVE.W D0,$DFF180; ...
    EXPECT_EQ(ctx.d[0] & 0xFFFF, 100u << 8);
    EXPECT_EQ(g_state.custom[0x180 / 2], 100u << 8) << "COLOR00 written with the full address";
    EXPECT_EQ(g_hw_last_read & 0xFFFFFF, 0xDFF006u) << "the last register read";
    EXPECT_EQ(rt_get_pc(), guest::kHostExit);
}

// In gameplay the first CIA-A port read from each place is traced, named by the instruction
// that read it: two places in one guest call are two lines.
TEST_F(RuntimeWithMachine, PortReadTraceNamesTheReadingInstruction) {
    g_state.mode = 2;
    call_top(guest::kPortReads);
    call_top(guest::kPortReads);
    std::vector<std::string> traced;
    for (const LogLine& line : log_lines()) {
        if (line.category == "cia") traced.push_back(line.message);
    }
    EXPECT_EQ(traced, (std::vector<std::string>{"$BFE001 -> FF from guest pc=$001320 fire=0",
                                                "$BFE001 -> FF from guest pc=$001326 fire=0"}));
}

int s_held_polls = 0;
int debugger_holds_once(void) { return s_held_polls++ == 0 ? 1 : 0; }

// The attach replaces the six register hooks and nothing else the runtime was given.
TEST_F(RuntimeWithMachine, AttachingLeavesTheRuntimesOtherHooksAlone) {
    rt_set_host_hooks(nullptr);
    EXPECT_FALSE(rt_host_registers_attached());
    rt_host_hooks debugger{};
    debugger.control_paused = debugger_holds_once;
    rt_set_host_hooks(&debugger);
    hw_attach_machine();
    EXPECT_TRUE(rt_host_registers_attached());
    EXPECT_EQ(rt_host().control_paused, debugger_holds_once);
    EXPECT_EQ(rt_host().read16, hw_read16);
    EXPECT_EQ(rt_host().write32, hw_write32);
}

// The guest state report carries the machine's half once the machine is attached.
TEST_F(RuntimeWithMachine, TheGuestStateReportCarriesTheMachinesFacts) {
    const test_support::ChildOutcome outcome = test_support::run_in_child([] {
        hw_report_attach_machine(nullptr);
        g_state = MachineState{};
        hw_attach_machine();
        rt_write32(nullptr, 0xDFF080, 0x00012340);  // COP1LC
        (void)rt_read16(nullptr, 0xDFF006);         // the last register read
        hw_report_guest_state("report");
        return 0;
    });
    ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.status;
    EXPECT_NE(outcome.err.find("error: signal: pc / call / last hw read / cop1lc $"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(" $00DFF006 $00012340\n"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("beam crossed / taken / declined, guest owner"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace runtime_test
