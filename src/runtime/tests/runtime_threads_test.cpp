// The runtime across threads: a breakpoint hold released by another thread,
// and a game thread ended by pthread_exit inside a native function.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/frame_watchdog.h"
#include "runtime/runtime.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

// ---- The debugger and watchdog as the breakpoint handler meets them ------------------

std::atomic<int> s_stops{0};
std::atomic<std::uint32_t> s_stop_at{0};
std::atomic<std::uint32_t> s_stop_pc{0};
std::atomic<bool> s_hold{false};
std::atomic<int> s_hold_polls{0};
std::atomic<int> s_disarms{0};
std::atomic<int> s_rearms{0};

void debugger_stop(uint32_t at, uint32_t pc) {
    s_stop_at = at;
    s_stop_pc = pc;
    ++s_stops;
}

int debugger_holds(void) {
    ++s_hold_polls;
    return s_hold ? 1 : 0;
}

// The real frame watchdog, counted.
void counted_disarm(void) {
    ++s_disarms;
    hw_watchdog_disarm();
}

void counted_rearm(void) {
    ++s_rearms;
    hw_watchdog_rearm();
}

// Seconds left on the process's alarm, read without touching it.
double alarm_left() {
    itimerval timer{};
    getitimer(ITIMER_REAL, &timer);
    return timer.it_value.tv_sec + timer.it_value.tv_usec / 1e6;
}

template <typename Predicate>
bool wait_for(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class RuntimeBreakpoints : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        s_stops = 0;
        s_hold = false;
        s_hold_polls = 0;
        s_disarms = 0;
        s_rearms = 0;
        rt_host_hooks hooks = recording_chip_hooks();
        hooks.breakpoint_reached = debugger_stop;
        hooks.control_paused = debugger_holds;
        hooks.watchdog_disarm = counted_disarm;
        hooks.watchdog_rearm = counted_rearm;
        rt_set_host_hooks(&hooks);
    }
};

TEST_F(RuntimeBreakpoints, AHoldReleasedFromAnotherThread) {
    hw_watchdog_arm("runtime test: breakpoint hold never ended", 30);
    ASSERT_TRUE(rt_set_breakpoint(0x1204));
    s_hold = true;

    std::thread game([this] { call_top(guest::kStraight); });
    ASSERT_TRUE(wait_for([] { return s_stops.load() == 1; })) << "the breakpoint was never reached";
    // The game thread is parked in the hold.
    EXPECT_EQ(s_stop_at.load(), 0x1204u);
    EXPECT_EQ(s_stop_pc.load(), 0x1204u);
    EXPECT_TRUE(wait_for([] { return s_disarms.load() == 1; }));
    EXPECT_TRUE(wait_for([] { return s_hold_polls.load() >= 3; })) << "it sleeps and tests the hold again";
    EXPECT_EQ(alarm_left(), 0.0) << "the watchdog is disarmed while held";
    EXPECT_EQ(s_rearms.load(), 0);
    EXPECT_EQ(ctx.d[1], 1u) << "the instruction before the breakpoint ran";
    EXPECT_EQ(ctx.d[2], 0u) << "the one at the breakpoint did not";

    s_hold = false;
    game.join();
    EXPECT_EQ(s_stops.load(), 1);
    EXPECT_EQ(s_disarms.load(), 1);
    EXPECT_EQ(s_rearms.load(), 1);
    EXPECT_GT(alarm_left(), 20.0) << "re-armed for the full time";
    hw_watchdog_disarm();

    EXPECT_EQ(ctx.d[2], 1u) << "the guest call went on after the hold";
    EXPECT_EQ(ctx.d[3], 1u);
    EXPECT_EQ(rt_get_pc(), guest::kHostExit);
    EXPECT_EQ(exit_lines().size(), 1u) << "the stop did not end the guest call";
}

TEST_F(RuntimeBreakpoints, StopsInsideCallsAndInterruptHandlers) {
    // A breakpoint where a call starts stops it there once, before anything ran; the resumed
    // run steps off it and the call goes on.
    ASSERT_TRUE(rt_set_breakpoint(guest::kStraight));
    call_top(guest::kStraight);
    EXPECT_EQ(s_stops.load(), 1);
    EXPECT_EQ(s_stop_pc.load(), guest::kStraight);
    EXPECT_EQ(ctx.d[0], 1u);
    EXPECT_EQ(ctx.d[3], 1u);
    EXPECT_EQ(exit_lines().size(), 1u);

    // Inside an interrupt handler the stop is resumed within the interrupt call.
    rt_clear_breakpoints();
    s_stops = 0;
    s_disarms = 0;
    s_rearms = 0;
    ASSERT_TRUE(rt_set_breakpoint(0x11C2));
    replacement_at(guest::kIrqReplaced, [](rt_context*) {});
    g_runtime->executor.state().pc = guest::kStraight;
    ctx.a[7] = kStackTop;
    rt_call_interrupt(&ctx, id(), guest::kIrqHandler);
    EXPECT_EQ(s_stops.load(), 1);
    EXPECT_EQ(s_stop_pc.load(), 0x11C2u);
    EXPECT_EQ(s_disarms.load(), 1);
    EXPECT_EQ(s_rearms.load(), 1);
    EXPECT_EQ(ctx.d[5], 1u);
    EXPECT_EQ(rt_get_pc(), guest::kStraight) << "the handler reached its RTE";
}

// A native function that hands back to the guest at a breakpoint: the guest's next
// instruction is where the stop belongs, once, however the function got there.
TEST_F(RuntimeBreakpoints, StopsWhereANativeFunctionHandsBackToTheGuest) {
    const struct {
        const char* name;
        std::uint32_t program;
        std::uint32_t after_call;  // the instruction after the program's BSR: the breakpoint
        std::function<void()> install;
    } cases[] = {
        {"a guest routine's RTS", guest::kEnterByBsr, 0x1044, [] {}},
        {"a replacement's RTS", guest::kReplCaller, guest::kReplCallerReturn,
         [this] { replacement_at(guest::kReplTarget, [](rt_context*) {}); }},
        {"rt_return_from_native", guest::kReplCaller, guest::kReplCallerReturn,
         [this] { override_at(guest::kReplTarget, [](rt_context* c) { ASSERT_EQ(rt_return_from_native(c), 0); }); }},
        {"rt_jump", guest::kReplCaller, guest::kReplCallerReturn,
         [this] {
             override_at(guest::kReplTarget, [](rt_context* c) {
                 c->a[7] += 4;
                 rt_jump(c, identity_of(c), guest::kReplCallerReturn);
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.install();
        ASSERT_TRUE(rt_set_breakpoint(c.after_call));
        call_top(c.program);
        EXPECT_EQ(s_stops.load(), 1);
        EXPECT_EQ(s_stop_pc.load(), c.after_call);
        EXPECT_EQ(ctx.d[7], 1u) << "the caller went on after the stop";
        EXPECT_EQ(rt_get_pc(), guest::kHostExit);
        EXPECT_EQ(exit_lines().size(), 1u) << "the stop did not end the guest call";
    }
}

// ---- Guest time and recent calls read from other threads -------------------------------

// The control channel's workers read guest time while the main thread does (each read raises
// the high-water mark), and the reports read the recent calls while the game thread records.
TEST_F(RuntimeTest, GuestTimeAndRecentCallsReadFromOtherThreads) {
    constexpr int kRounds = 20000;
    std::atomic<bool> done{false};
    std::atomic<bool> went_back{false};
    std::atomic<bool> bad_call{false};
    auto reader = [&] {
        std::uint64_t last = 0;
        std::uint32_t calls[Runtime::kRecentCalls];
        while (!done.load()) {
            const std::uint64_t now = rt_get_guest_cycles();
            if (now < last) went_back = true;
            last = now;
            const int n = g_runtime->recent_calls(calls, static_cast<int>(Runtime::kRecentCalls));
            for (int i = 0; i < n; ++i) {
                if (calls[i] < 0x1000 || calls[i] >= 0x1000 + kRounds) bad_call = true;
            }
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    std::uint64_t last = 0;
    for (int i = 0; i < kRounds; ++i) {
        rt_add_guest_cycles(3);
        g_runtime->record_call(0x1000 + static_cast<std::uint32_t>(i));
        const std::uint64_t now = rt_get_guest_cycles();
        EXPECT_GE(now, last);
        last = now;
    }
    done = true;
    first.join();
    second.join();
    EXPECT_FALSE(went_back.load()) << "guest time never runs backwards on any thread";
    EXPECT_FALSE(bad_call.load());
    EXPECT_EQ(rt_get_guest_cycles(), rt_get_cycle_base() + rt_get_cycles_elapsed());
    EXPECT_EQ(rt_get_active_call_address(), 0x1000u + kRounds - 1);
}

// ---- pthread_exit inside a native function -----------------------------------------------

std::atomic<bool> s_end_thread{false};
std::atomic<int> s_outer_entries{0};
std::atomic<int> s_native_entries{0};
std::atomic<bool> s_unwound{false};
std::atomic<bool> s_ran_past_the_call{false};
std::atomic<bool> s_frames_empty_at_exit{false};

void note_frames_at_exit(void*) {
    s_frames_empty_at_exit = Runtime::frames().empty() && !Runtime::innermost_call_is_interrupt();
}

struct UnwindSentinel {
    ~UnwindSentinel() { s_unwound = true; }
};

class RuntimeThreadExit : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        s_end_thread = true;
        s_outer_entries = 0;
        s_native_entries = 0;
        s_unwound = false;
        s_ran_past_the_call = false;
        s_frames_empty_at_exit = false;
        // nest_outer's function calls nest_inner, whose BSR reaches
        // nest_native's function: two native frames and two guest calls deep.
        override_at(guest::kNestOuter, [](rt_context* c) {
            ++s_outer_entries;
            rt_call(c, identity_of(c), guest::kNestInner);
            rt_call(c, identity_of(c), guest::kNestOuter);
        });
        override_at(guest::kNestNative, [](rt_context* c) {
            ++s_native_entries;
            if (s_end_thread) pthread_exit(nullptr);  // as a game thread parked in a wait is ended
            rt_return_from_native(c);
        });
    }

    static void* game_thread(void* self) {
        pthread_cleanup_push(note_frames_at_exit, nullptr);
        const UnwindSentinel sentinel;
        static_cast<RuntimeThreadExit*>(self)->call_top(guest::kNestMain);
        s_ran_past_the_call = true;
        pthread_cleanup_pop(0);
        return nullptr;
    }
};

TEST_F(RuntimeThreadExit, EndingTheThreadInsideANativeFunctionLeavesNothingBehind) {
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, game_thread, this), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(s_outer_entries.load(), 1);
    EXPECT_EQ(s_native_entries.load(), 1);
    EXPECT_TRUE(s_unwound.load()) << "the thread's clean-ups ran";
    EXPECT_FALSE(s_ran_past_the_call.load());
    EXPECT_TRUE(s_frames_empty_at_exit.load()) << "the native frames were popped on the way out";

    // The executor's active-override stack is empty ...
    EXPECT_EQ(thrown_text<std::logic_error>([] { g_runtime->executor.continue_original(); }),
              "continue_original requires an active native override");
    // ... and no override is left suppressed: both functions run again.
    s_end_thread = false;
    ctx.d[2] = ctx.d[3] = ctx.d[4] = ctx.d[7] = 0;
    clear_log();
    call_top(guest::kNestMain);
    EXPECT_EQ(s_outer_entries.load(), 2);
    EXPECT_EQ(s_native_entries.load(), 2);
    EXPECT_EQ(ctx.d[2], 1u);
    EXPECT_EQ(ctx.d[3], 2u);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_EQ(rt_get_pc(), guest::kHostExit);
    EXPECT_TRUE(Runtime::frames().empty());
}

}  // namespace
}  // namespace runtime_test
