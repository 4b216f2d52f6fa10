// The turn hand-off between the game thread and the main thread, with real threads: strict
// alternation, ending the thread from inside a wait, waits refused on the main thread, and a
// start refused while the chips are not attached.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "frame/frame_loop.h"
#include "frame/tests/support/frame_fixture.h"
#include "machine/fire_wait.h"
#include "machine/input_latches.h"
#include "machine/register_map.h"
#include "machine/registers.h"
#include "runtime/runtime.h"

namespace frame_test {
namespace {

using namespace frame_guest;

// ---- Alternation ------------------------------------------------------------------------------

std::atomic<int> s_guest_busy{0};
std::atomic<int> s_host_busy{0};
std::atomic<int> s_overlaps{0};
std::atomic<int> s_probe_on_game_thread{0};

// Sits inside the park loop on the game thread: marks the guest side busy for a moment.
void park_probe(rt_context* ctx) {
    s_guest_busy = 1;
    if (s_host_busy != 0) ++s_overlaps;
    s_probe_on_game_thread += pc_on_game_thread();
    rt_jump(ctx, TolvercastImageIdentity{ctx->image_kind, ctx->image_generation}, kParkProbe + 2);
    s_guest_busy = 0;
}

TEST_F(FrameTest, TheTwoThreadsTakeTurnsOneGuestFramePerTurn) {
    s_guest_busy = s_host_busy = s_overlaps = s_probe_on_game_thread = 0;
    rt_register_native(0xF, kParkProbe, park_probe);
    start_flow(kPark);

    constexpr int kFrames = 20;
    int presents = 0;
    std::vector<uint32_t> seen;
    services().on_present = [&] {
        s_host_busy = 1;
        if (s_guest_busy != 0) ++s_overlaps;
        // The main thread reads what the guest wrote during its turn (plain memory: the
        // sanitizer build checks the hand-off orders the two).
        seen.push_back(guest_long(kParkFrames));
        ++presents;
        s_host_busy = 0;
    };
    const tolvercast::diag::FrameAccountingSnapshot before = accounting();
    const uint64_t start_frame = rt_get_guest_cycles() / kHwFrameCycles;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(pc_step_threaded(), 0);
        EXPECT_EQ(rt_get_guest_cycles() / kHwFrameCycles, start_frame + static_cast<uint64_t>(i) + 1)
            << "one guest frame a turn";
    }
    const tolvercast::diag::FrameAccountingSnapshot after = accounting();

    std::vector<uint32_t> expected;
    for (uint32_t i = 1; i <= kFrames; ++i) expected.push_back(i);
    EXPECT_EQ(seen, expected) << "each turn ran exactly one frame of the flow";
    EXPECT_EQ(s_overlaps.load(), 0);
    EXPECT_EQ(s_probe_on_game_thread.load(), kFrames);
    EXPECT_EQ(pc_on_game_thread(), 0);
    EXPECT_EQ(after.waits_parked - before.waits_parked, static_cast<uint32_t>(kFrames));
    EXPECT_EQ(after.waits_refused - before.waits_refused, 0u);
    EXPECT_EQ(after.presented_frames - before.presented_frames, static_cast<uint32_t>(kFrames));
    EXPECT_GT(after.flow_last, 0u);
    EXPECT_LE(after.flow_last, kHwFrameCycles);
    EXPECT_TRUE(game_thread_live());
}

// ---- Ending the thread from inside a wait ------------------------------------------------------

std::atomic<int> s_guards_built{0};
std::atomic<int> s_guards_destroyed{0};

struct Guard {
    Guard() { ++s_guards_built; }
    ~Guard() { ++s_guards_destroyed; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// A native function that holds a guard while it waits for the next frame.
void guarded_wait(rt_context* ctx) {
    const Guard guard;
    hw_vblank_wait();
    rt_jump(ctx, TolvercastImageIdentity{ctx->image_kind, ctx->image_generation}, kGuarded + 2);
}

TEST_F(FrameTest, EndingTheThreadInsideAWaitUnwindsEveryNativeFrame) {
    const struct {
        const char* how;
        void (*end)();
        bool runtime_left;
    } cases[] = {
        {"restart", [] { start_flow(kPark); }, true},
        {"exit request", [] { game_thread_stop(); }, true},
        {"shut-down", [] { pc_fini(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(bring_up(), 0);
        load_programs();
        rt_register_native(0xF, kGuarded, guarded_wait);
        s_guards_built = s_guards_destroyed = 0;
        start_flow(kGuarded);
        ASSERT_EQ(pc_step_threaded(), 0);
        ASSERT_EQ(pc_step_threaded(), 0);
        EXPECT_EQ(s_guards_built.load(), 2) << "one guard a frame";
        EXPECT_EQ(s_guards_destroyed.load(), 1) << "the second one is parked in its wait";

        c.end();
        EXPECT_EQ(s_guards_destroyed.load(), 2) << "the parked guard was destroyed on the way out";
        if (!c.runtime_left) continue;

        // Nothing of the ended call stays on the executor: no active override ...
        std::string error;
        try {
            g_runtime->executor.continue_original();
        } catch (const std::logic_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "continue_original requires an active native override");
        // ... and no suppressed one: the guarded function runs again at once.
        start_flow(kGuarded);
        ASSERT_EQ(pc_step_threaded(), 0);
        EXPECT_EQ(s_guards_built.load(), 3);
        game_thread_stop();
        EXPECT_EQ(s_guards_destroyed.load(), 3);
    }
}

// ---- Waits on the main thread --------------------------------------------------------------------

TEST_F(FrameTest, WaitsOnTheMainThreadAreRefusedAndNeverBlock) {
    start_flow(kPark);
    guest_put32(g_mem + 0x6C, kLevel3Wait);
    hw_write16(hw::kCustomFirst + hw::kIntena, 0xC020);  // master and vertical blank on

    const tolvercast::diag::FrameAccountingSnapshot before = accounting();
    ASSERT_EQ(pc_step_threaded(), 0);
    const tolvercast::diag::FrameAccountingSnapshot after_step = accounting();
    EXPECT_EQ(guest_long(kLevel3WaitCalls), 1u) << "the handler ran past its wait to its RTE";
    EXPECT_EQ(after_step.level3_calls - before.level3_calls, 1u);
    EXPECT_EQ(after_step.waits_reached - before.waits_reached, 2u) << "the flow's wait and the handler's";
    EXPECT_EQ(after_step.waits_parked - before.waits_parked, 1u) << "only the game thread parked";
    EXPECT_EQ(after_step.waits_refused - before.waits_refused, 1u);

    // The native waits called straight from the main thread.
    const uint64_t now = rt_get_guest_cycles();
    hw_vblank_wait();
    hw_wait_fire(1);  // the button is never pressed: it must not wait for it here
    hw_wait_fire(0);  // already up: no wait at all
    const tolvercast::diag::FrameAccountingSnapshot after = accounting();
    EXPECT_EQ(after.waits_refused - after_step.waits_refused, 2u);
    EXPECT_EQ(after.waits_parked, after_step.waits_parked);
    EXPECT_EQ(rt_get_guest_cycles(), now) << "guest time moves only on the game thread";
}

// The fire-button idiom inside an interrupt handler: the handler runs on the main thread, where
// the wait is refused once and the handler goes on to its RTE in the same step, button or not.
// The button is the machine's own fire latch, read through the CIA port.
TEST_F(FrameTest, AFireWaitInsideAnInterruptHandlerDoesNotSpin) {
    struct Case {
        const char* what;
        int fire;
        uint32_t refused;  // the handler's wait reaches the hook only while the button is up
    };
    const Case cases[] = {{"button up", 0, 1}, {"button down", 1, 0}};
    for (const Case& c : cases) {
        start_flow(kPark);
        guest_put32(g_mem + 0x6C, kLevel3Fire);
        guest_put32(g_mem + kLevel3FireCalls, 0);
        hw_write16(hw::kCustomFirst + hw::kIntena, 0xC020);
        hw_set_fire(c.fire);
        const tolvercast::diag::FrameAccountingSnapshot before = accounting();
        ASSERT_EQ(pc_step_threaded(), 0) << c.what;
        const tolvercast::diag::FrameAccountingSnapshot after = accounting();
        hw_set_fire(0);
        EXPECT_EQ(guest_long(kLevel3FireCalls), 1u) << c.what << ": the handler reached its RTE";
        EXPECT_EQ(after.level3_calls - before.level3_calls, 1u) << c.what;
        EXPECT_EQ(after.waits_refused - before.waits_refused, c.refused) << c.what;
        EXPECT_EQ(after.waits_parked - before.waits_parked, 1u) << c.what << ": only the game thread parked";
        game_thread_stop();
    }
}

// ---- A start without the chips -----------------------------------------------------------------

TEST_F(FrameTest, TheGameThreadDoesNotStartWithoutTheChips) {
    rt_set_host_hooks(nullptr);
    ASSERT_FALSE(rt_host_registers_attached());
    EXPECT_EQ(pc_cps_start_at(kPark, 0, false, 0, 0), -1);
    EXPECT_FALSE(game_thread_live());
    EXPECT_TRUE(
        log_.has("game: [game] not starting the game thread at $100000: the machine's registers are not "
                 "attached to the guest runtime (no chips)"))
        << log_.all();
    EXPECT_EQ(pc_step_threaded(), 1) << "the loop stops instead of running with no game";
    EXPECT_EQ(game_thread_flow_died(), 1) << "and the program ends as a failure";
    EXPECT_EQ(guest_long(kParkFrames), 0u);
}

}  // namespace
}  // namespace frame_test
