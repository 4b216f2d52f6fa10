// CIA registers, the beam position from guest time, frame crossings and the native waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/game_log.h"
#include "machine/tests/support/machine_fixture.h"

namespace {

// Each Cia test starts from MachineTest's set-up and then installs FakeHost, whose inputs the
// CIA-A port reads show and whose sample count the timer test checks.
class Cia : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        FakeHost::install();
    }
};

// One scripted CIA access: for 'w' the value goes through hw_write16, for 'r' hw_read16 must
// return it. The steps must run in order because ICR reads clear the data bits and CRA writes load
// the counter.
struct CiaStep {
    const char* what;
    char op;  // 'r' read (expect value), 'w' write
    uint32_t address;
    uint16_t value;
};

// Traced to the end, the latch is $56FF and the counter is the $1234 taken at the CRA load. CRA
// holds the last $10 written, and the $01 mask write, with bit 7 clear, cleared the mask.
TEST_F(Cia, TimerAndInterruptControlRegisters) {
    const CiaStep steps[] = {
        {"TALO sets the latch's low byte", 'w', 0xBFD400, 0x34},
        {"TAHI with CRA bit 0 clear sets ICR data bit 0", 'w', 0xBFD500, 0x12},
        {"ICR with the bit masked off: no bit 7", 'r', 0xBFDD00, 0x01},
        {"ICR read cleared the data", 'r', 0xBFDD00, 0x00},
        {"unmask bit 0", 'w', 0xBFDD00, 0x81},
        {"TAHI again", 'w', 0xBFD500, 0x12},
        {"ICR data 1, mask 1", 'r', 0xBFDD00, 0x81},
        {"next ICR read", 'r', 0xBFDD00, 0x00},
        {"CRA start (bit 0)", 'w', 0xBFDE00, 0x01},
        {"TAHI with CRA bit 0 set", 'w', 0xBFD500, 0x12},
        {"ICR data unchanged", 'r', 0xBFDD00, 0x00},
        {"counter not loaded yet: TALO", 'r', 0xBFD400, 0x00},
        {"CRA load (bit 4)", 'w', 0xBFDE00, 0x10},
        {"TALO reads the counter", 'r', 0xBFD400, 0x34},
        {"TAHI reads the counter", 'r', 0xBFD500, 0x12},
        {"a new latch", 'w', 0xBFD400, 0xFF},
        {"the counter never counts or reloads by itself", 'r', 0xBFD400, 0x34},
        {"the high byte of a word write is ignored", 'w', 0xBFD500, 0xAB56},
        {"mask clear of bit 0", 'w', 0xBFDD00, 0x01},
        {"unlisted CIA-B register", 'r', 0xBFD000, 0xFF},
        {"unlisted CIA-B register 15", 'r', 0xBFDF00, 0xFF},
        {"any address in the register's 256-byte page", 'r', 0xBFD4FE, 0x34},
    };
    for (const CiaStep& s : steps) {
        if (s.op == 'w') {
            hw_write16(s.address, s.value);
        } else {
            EXPECT_EQ(hw_read16(s.address), s.value) << s.what;
        }
    }
    // The low byte $FF comes from the "a new latch" step and the high byte $56 from the low half
    // of the $AB56 word write.
    EXPECT_EQ(g_state.ciab_ta_latch, 0x56FF);
    // The counter keeps the $1234 it took at the CRA load; the later latch writes never reach it.
    EXPECT_EQ(g_state.ciab_ta_counter, 0x1234);
    EXPECT_EQ(g_state.ciab_cra, 0x10);
    EXPECT_EQ(g_state.ciab_icr_mask, 0x00);
    // CIA accesses are not profiled, so none of these steps raised FakeHost's sample count.
    EXPECT_EQ(FakeHost::samples, 0);
}

TEST_F(Cia, ByteAndLongAccessReachTheSameRegisters) {
    hw_write8(0xBFD401, 0x78);  // odd byte: register 4
    EXPECT_EQ(g_state.ciab_ta_latch, 0x0078);
    // Setting bit 4 of CRA through the odd address loads the counter from the $0078 latch, and
    // TALO reads return the counter.
    hw_write8(0xBFDE01, 0x10);
    EXPECT_EQ(hw_read8(0xBFD401), 0x78);
    EXPECT_EQ(hw_read8(0xBFD400), 0x78);  // the CIA byte, not a high half
    // Both words of the long fall in register 0's 256-byte page, which reads $FF with no button
    // held, so the result is $00FF00FF.
    EXPECT_EQ(hw_read32(0xBFE000), 0x00FF00FFu);
}

TEST_F(Cia, PortByteShowsFireAndMouseButton) {
    struct Case {
        uint8_t fire, lmb, expected;
    };
    // With fire held the byte is $3E whether or not the mouse button is also held; the mouse
    // button alone gives $7F.
    for (Case c : {Case{0, 0, 0xFF}, Case{1, 0, 0x3E}, Case{0, 1, 0x7F}, Case{1, 1, 0x3E}}) {
        FakeHost::inputs.fire = c.fire;
        FakeHost::inputs.lmb = c.lmb;
        EXPECT_EQ(hw_read8(0xBFE001), c.expected) << int(c.fire) << int(c.lmb);
    }
    EXPECT_EQ(hw_read8(0xBFE101), 0xFF);  // other CIA-A registers
    // The byte-wise snapshot shows that the CIA-A writes below leave every byte of g_state as it
    // was.
    MachineState before = g_state;
    hw_write8(0xBFE001, 0x00);  // CIA-A writes are dropped
    hw_write16(0xBFE200, 0x00);
    EXPECT_EQ(std::memcmp(&before, &g_state, sizeof g_state), 0);
}

TEST_F(Cia, AccessesDoNotMoveTheBeam) {
    // Five whole frames have passed, yet the CIA accesses that follow update no beam state; the
    // Beam tests show a custom-register access doing so.
    advance_guest_clock_to(5 * kHwFrameCycles);
    hw_read16(0xBFE000);
    hw_write16(0xBFD400, 1);
    EXPECT_EQ(g_state.beam_frame, 0u);
    EXPECT_EQ(g_hw_beam_crossed, 0u);
}

TEST_F(Cia, TimerChangesAndGameplayPortReadsAreLogged) {
    tolvercast_log_set_level(TOLVERCAST_LOG_TRACE);
    char buffer[2048] = {};
    ASSERT_TRUE(tolvercast_log_capture_begin(buffer, sizeof buffer));
    FakeHost::frame = 9;
    hw_write8(0xBFD400, 0xA0);
    hw_write8(0xBFD500, 0x37);  // latch 14240
    // A line is logged when the CRA and latch pair changes. The repeat below has the same pair and
    // logs nothing, while the zero latch later forms a new pair and a second line.
    hw_write8(0xBFDE00, 0x11);
    hw_write8(0xBFDE00, 0x11);  // same pair: no second line
    hw_write8(0xBFD400, 0x00);
    hw_write8(0xBFD500, 0x00);
    hw_write8(0xBFDE00, 0x11);

    // Mode 1 is not gameplay, so its port read is not traced; under mode 2 each guest pc set by
    // enter_guest_call_at is traced once.
    g_state.mode = 1;
    enter_guest_call_at(0x1000);
    hw_read8(0xBFE001);  // not gameplay: no trace
    g_state.mode = 2;
    FakeHost::inputs.fire = 1;
    hw_read8(0xBFE001);
    hw_read8(0xBFE001);  // same PC: traced once
    // A new pc gets its own line even though the port value is the same.
    enter_guest_call_at(0x1008);
    hw_read8(0xBFE001);
    tolvercast_log_capture_end();
    tolvercast_log_set_level(TOLVERCAST_LOG_INFO);

    std::string text(buffer);
    EXPECT_NE(text.find("timer A cra=$11 latch=14240 -> 1.00 per PAL frame (frame 9)\n"), std::string::npos) << text;
    // Searching again past the first match shows that the latch=14240 line appears only once.
    EXPECT_EQ(text.find("latch=14240", text.find("latch=14240") + 1), std::string::npos) << text;
    EXPECT_NE(text.find("timer A cra=$11 latch=0 -> 0.00 per PAL frame (frame 9)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("$BFE001 -> 3E from guest pc=$001000 fire=1\n"), std::string::npos) << text;
    // Likewise only one line names pc $001000, although the port was read there twice.
    EXPECT_EQ(text.find("pc=$001000", text.find("pc=$001000") + 1), std::string::npos) << text;
    EXPECT_NE(text.find("$BFE001 -> 3E from guest pc=$001008 fire=1\n"), std::string::npos) << text;
}

// --- Beam -------------------------------------------------------------------

class Beam : public MachineTest {
protected:
    // Same set-up as Cia: FakeHost is installed so the waits see its game-thread flag.
    void SetUp() override {
        MachineTest::SetUp();
        FakeHost::install();
    }
};

TEST_F(Beam, PositionRegistersFollowGuestCycles) {
    struct Case {
        uint64_t cycles;
        uint16_t vposr, vhposr;
    };
    const Case cases[] = {
        {0, 0x8000, 0x0000},
        {453, 0x8000, 0x0000},
        {454, 0x8000, 0x0100},
        {255 * 454 + 453, 0x8000, 0xFF00},
        {kHwLine256Cycle, 0x8001, 0x0000},
        {300 * 454, 0x8001, 0x2C00},
        {kHwFrameCycles - 1, 0x8001, 0x3700},
        {kHwFrameCycles, 0x8000, 0x0000},
        {7 * kHwFrameCycles + 300 * 454 + 100, 0x8001, 0x2C00},
    };
    for (const Case& c : cases) {
        advance_guest_clock_to(c.cycles);
        EXPECT_EQ(hw_read16(0xDFF004), c.vposr) << c.cycles;
        EXPECT_EQ(hw_read16(0xDFF006), c.vhposr) << c.cycles;
    }
}

// Stands in as g_hw_vblank_yield; each call adds one to s_hook_calls, which the tests reset before
// the wait they measure.
int s_hook_calls = 0;
int counting_hook(void) {
    ++s_hook_calls;
    return 1;
}

// Each step moves the guest clock and makes one custom-register write. g_hw_beam_crossed rises
// once per write that finds a later frame, however many frames were skipped, and beam_frame takes
// the new frame number. In these steps g_hw_beam_taken rises only on the crossing made with no
// hook installed.
TEST_F(Beam, FrameCrossingsAreCountedByRegisterAccesses) {
    struct Step {
        uint64_t cycles;
        bool hook;
        uint32_t crossed, taken;
        uint64_t frame;
    };
    const Step steps[] = {
        {100, false, 0, 0, 0},  // still frame 0
        {kHwFrameCycles - 1, false, 0, 0, 0},
        {kHwFrameCycles, false, 1, 1, 1},  // line 0 of frame 1: one crossing, no hook
        {kHwFrameCycles + 5, false, 1, 1, 1},
        {5 * kHwFrameCycles + 7, true, 2, 1, 5},  // several frames skipped count once
        {6 * kHwFrameCycles, true, 3, 1, 6},
        {6 * kHwFrameCycles + 1, true, 3, 1, 6},
    };
    for (const Step& s : steps) {
        // The hook is chosen before the write, so the crossing at this step sees it.
        g_hw_vblank_yield = s.hook ? counting_hook : nullptr;
        advance_guest_clock_to(s.cycles);
        // The COLOR00 write is the only register access between clock moves, so it alone accounts
        // for the crossings counted.
        hw_write16(0xDFF180, 0);
        EXPECT_EQ(g_hw_beam_crossed, s.crossed) << s.cycles;
        EXPECT_EQ(g_hw_beam_taken, s.taken) << s.cycles;
        EXPECT_EQ(g_state.beam_frame, s.frame) << s.cycles;
    }
}

// Selects which of the four native waits run_wait calls.
enum class Wait { vblank, below, above, scanline };

// One wait scenario. position is the offset into the frame where the wait starts, added is the
// guest cycles the wait must add, and hook_called says whether g_hw_vblank_yield must be called
// exactly once.
struct WaitCase {
    const char* what;
    Wait call;
    uint8_t line;
    uint64_t position;
    bool game_thread;
    bool hook;
    uint64_t added;
    bool hook_called;
};

// Dispatches to the wait under test; line is used only by the scanline wait.
void run_wait(Wait call, uint8_t line) {
    switch (call) {
    case Wait::vblank: hw_vblank_wait(); break;
    case Wait::below: hw_beam_wait_below(); break;
    case Wait::above: hw_beam_wait_above(); break;
    case Wait::scanline: hw_beam_wait_scanline(line); break;
    }
}

TEST_F(Beam, WaitsAddCyclesAndCallTheHookAsThePositionRequires) {
    constexpr uint64_t F = kHwFrameCycles, L256 = kHwLine256Cycle, T3B = 0x3B * 454;
    const WaitCase cases[] = {
        {"vblank at 0 waits a whole frame", Wait::vblank, 0, 0, true, true, F, true},
        {"vblank mid-frame", Wait::vblank, 0, 1000, true, true, F - 1000, true},
        {"vblank at the last cycle", Wait::vblank, 0, F - 1, true, true, 1, true},
        {"vblank without a hook", Wait::vblank, 0, 1000, true, false, F - 1000, false},
        {"vblank off the game thread still calls the hook", Wait::vblank, 0, 1000, false, true, 0, true},
        {"below from the top", Wait::below, 0, 0, true, true, L256, false},
        {"below just above line 256", Wait::below, 0, L256 - 1, true, true, 1, false},
        {"below at line 256", Wait::below, 0, L256, true, true, 0, false},
        {"below in the bottom border", Wait::below, 0, F - 1, true, true, 0, false},
        {"below off the game thread", Wait::below, 0, 0, false, true, 0, false},
        {"above at line 256", Wait::above, 0, L256, true, true, F - L256, true},
        {"above at the last cycle", Wait::above, 0, F - 1, true, true, 1, true},
        {"above without a hook", Wait::above, 0, L256, true, false, F - L256, false},
        {"above while above line 256", Wait::above, 0, L256 - 1, true, true, 0, false},
        {"above at 0", Wait::above, 0, 0, true, true, 0, false},
        {"above off the game thread", Wait::above, 0, L256 + 10, false, true, 0, false},
        {"scanline $3B from the top", Wait::scanline, 0x3B, 0, true, true, T3B, false},
        {"scanline $3B one cycle before", Wait::scanline, 0x3B, T3B - 1, true, true, 1, false},
        {"scanline $3B at its start waits a frame", Wait::scanline, 0x3B, T3B, true, true, F, true},
        {"scanline $3B below it", Wait::scanline, 0x3B, 30000, true, true, T3B + F - 30000, true},
        {"scanline $3B below it, no hook", Wait::scanline, 0x3B, 30000, true, false, T3B + F - 30000, false},
        {"scanline 0 at 0", Wait::scanline, 0, 0, true, true, F, true},
        {"scanline $FF", Wait::scanline, 0xFF, 1000, true, true, 0xFF * 454 - 1000, false},
        {"scanline off the game thread", Wait::scanline, 0x3B, 30000, false, true, 0, false},
    };
    for (const WaitCase& c : cases) {
        // Each case runs in frame 0 and in frame 9, so only the offset into the frame may decide
        // the result.
        for (uint64_t frame : {0ull, 9ull}) {
            fresh_runtime();
            advance_guest_clock_to(frame * F + c.position);
            // The added cycles are measured from the clock after the move, not from zero.
            const uint64_t start = rt_get_guest_cycles();
            FakeHost::on_game_thread = c.game_thread;
            g_hw_vblank_yield = c.hook ? counting_hook : nullptr;
            s_hook_calls = 0;
            run_wait(c.call, c.line);
            EXPECT_EQ(rt_get_guest_cycles() - start, c.added) << c.what;
            EXPECT_EQ(s_hook_calls, c.hook_called ? 1 : 0) << c.what;
        }
    }
}

// hw_begin_gameplay_frame_sequence sets a flag. With a hook installed, the first line-$3B wait
// then runs to the frame end and calls the hook instead of waiting normally. Waits for other lines
// leave the flag set, and a hook-less $3B wait is ordinary and keeps the flag too.
TEST_F(Beam, GameplayStartEndsTheFrameAtTheFirstLine3BWait) {
    FakeHost::on_game_thread = 1;
    g_hw_vblank_yield = counting_hook;
    hw_begin_gameplay_frame_sequence();

    struct Step {
        uint8_t line;
        uint64_t position;
        uint64_t added;
        int hooks;
    };
    const Step steps[] = {
        {0x20, 100, 0x20 * 454 - 100, 0},        // another line: not affected, flag kept
        {0x3B, 1000, kHwFrameCycles - 1000, 1},  // above the line, still jumps to the frame end
        {0x3B, 1000, 0x3B * 454 - 1000, 0},      // the next one behaves normally
    };
    for (const Step& s : steps) {
        fresh_runtime();
        advance_guest_clock_to(s.position);
        s_hook_calls = 0;
        hw_beam_wait_scanline(s.line);
        EXPECT_EQ(rt_get_guest_cycles() - s.position, s.added) << int(s.line);
        EXPECT_EQ(s_hook_calls, s.hooks) << int(s.line);
    }

    // Without a hook the flag stays set and the wait is an ordinary one.
    hw_begin_gameplay_frame_sequence();
    // With the flag set and no hook, the $3B wait below only runs to line $3B.
    g_hw_vblank_yield = nullptr;
    fresh_runtime();
    advance_guest_clock_to(1000);
    hw_beam_wait_scanline(0x3B);
    EXPECT_EQ(rt_get_guest_cycles() - 1000, 0x3B * 454 - 1000u);
    g_hw_vblank_yield = counting_hook;
    fresh_runtime();
    advance_guest_clock_to(1000);
    s_hook_calls = 0;
    hw_beam_wait_scanline(0x3B);
    // The flag kept by the hook-less wait is used here: from 1000 the wait runs to the frame end.
    EXPECT_EQ(rt_get_guest_cycles() - 1000, kHwFrameCycles - 1000);
    EXPECT_EQ(s_hook_calls, 1);
}

// With no host hooks every wait adds no cycles, so the clock stays at kHwLine256Cycle + 5. The
// single hook call is the vblank wait's, matching the off-game-thread cases above.
TEST_F(Beam, WithoutHostHooksTheWaitsOnlyCallTheVblankHook) {
    hw_set_host_hooks(nullptr);  // no game thread exists yet
    g_hw_vblank_yield = counting_hook;
    s_hook_calls = 0;
    advance_guest_clock_to(kHwLine256Cycle + 5);
    hw_vblank_wait();
    hw_beam_wait_below();
    hw_beam_wait_above();
    hw_beam_wait_scanline(0x10);
    EXPECT_EQ(rt_get_guest_cycles(), kHwLine256Cycle + 5);
    EXPECT_EQ(s_hook_calls, 1);
}

}  // namespace
