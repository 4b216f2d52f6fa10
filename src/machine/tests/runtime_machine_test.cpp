// The emulated machine's own register functions behind the runtime's windows,
// on the runtime's guest clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/beam.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "machine/tests/support/machine_register_hooks.h"
#include "runtime/runtime.h"
#include "runtime/tests/runtime_fixture.h"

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

}  // namespace
}  // namespace runtime_test
