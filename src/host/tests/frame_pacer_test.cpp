// The frame pacer on a virtual clock (exact deadlines, lock table, resyncs,
// cadences, statistics, threads) and once on the real SDL clock.
#include "host/frame_pacer.h"

#include "testing/counting_new.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using tolvercast::engine::FramePacer;
using tolvercast::engine::PacerHost;
using tolvercast::engine::PacingReport;
using Match = FramePacer::DisplayMatch;

// Times are in nanoseconds: kMs is one millisecond and kS one second.
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kS = 1'000'000'000;

// A clock that moves only when told to, or when the pacer sleeps.
class VirtualClock final : public PacerHost {
public:
    std::uint64_t now() const override { return t; }
    // Sleeping moves the clock by exactly the span asked for, so when wait() returns the clock
    // stands on the pacer's deadline and tests can compare it to the nanosecond. sleeps counts the
    // calls, so a test can tell a wait that returned at once.
    void sleep_for(std::uint64_t ns) override {
        ++sleeps;
        t += ns;
    }
    std::uint64_t t = 1'000 * kS;  // not zero, so an anchor at 0 would show
    int sleeps = 0;
};

// At 120 percent, 6,000 frames must take exactly 100 s, although 6,000 × 16,666,666 ns is
// 99,999,996,000 ns. Deadlines are therefore counted from the anchor, not by adding the truncated
// period frame after frame.
TEST(FramePacer, NoDriftOverLongRuns) {
    struct Case {
        std::uint32_t speed;
        std::uint64_t frames;
        std::uint64_t expected_elapsed;
    };
    // 200,000 frames cross the hourly re-anchor at 180,000; 120 percent has a
    // base period (16,666,666 ns) that does not divide a second.
    const Case cases[] = {{100, 200'000, 4'000 * kS}, {120, 6'000, 100 * kS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        VirtualClock clock;
        FramePacer pacer(clock);
        pacer.set_speed_percent(c.speed);
        const std::uint64_t start = clock.t;
        EXPECT_EQ(pacer.wait(), 0u);
        for (std::uint64_t k = 1; k <= c.frames; ++k) {
            // The added work stays under 5 ms, well inside either period, so every wait still
            // sleeps to its deadline and the total is frames × period.
            clock.t += (k * 7919) % (5 * kMs);  // the frame's own work, varying
            pacer.wait();
        }
        EXPECT_EQ(clock.t - start, c.expected_elapsed);
        EXPECT_EQ(pacer.report().resyncs, 0u);
    }
}

// refreshes_per_frame is the number n of display refreshes a frame is locked to, and 0 when
// unlocked. When locked, the target is n display periods. within_ten_percent locks only when n
// periods lie within ten percent of the speed's base period; with a display, at_any_speed always
// locks, with n at least 1. Example: 50 percent has a 40 ms base. On 60 Hz, two refreshes make
// 33.3 ms, which is too far off, so it stays at 40 ms unless any speed is allowed.
TEST(FramePacer, RefreshLockTable) {
    struct Case {
        std::uint32_t speed;
        std::uint64_t display;
        Match match;
        std::uint32_t refreshes;
        std::uint64_t target;
    };
    const std::uint64_t hz50 = 20'000'000, hz60 = 16'666'667, hz100 = 10'000'000;
    const Case cases[] = {
        {100, 0, Match::within_ten_percent, 0, 20'000'000},
        {100, 0, Match::at_any_speed, 0, 20'000'000},
        {100, hz50, Match::within_ten_percent, 1, hz50},
        {100, hz60, Match::within_ten_percent, 0, 20'000'000},  // 16.7 percent off
        {100, hz60, Match::at_any_speed, 1, hz60},
        {100, hz100, Match::within_ten_percent, 2, 2 * hz100},
        {120, hz60, Match::within_ten_percent, 1, hz60},        // B = 16,666,666
        {109, hz50, Match::within_ten_percent, 1, hz50},        // 9.0 percent off
        {110, hz50, Match::within_ten_percent, 0, 18'181'818},  // just over 10 percent
        {110, hz50, Match::at_any_speed, 1, hz50},
        {50, hz60, Match::within_ten_percent, 0, 40'000'000},
        {50, hz60, Match::at_any_speed, 2, 2 * hz60},
        {50, hz100, Match::within_ten_percent, 4, 4 * hz100},
        {500, hz60, Match::within_ten_percent, 0, 4'000'000},
        {500, hz60, Match::at_any_speed, 1, hz60},  // n never below 1
        {500, hz100, Match::at_any_speed, 1, hz100},
        {200, hz100, Match::within_ten_percent, 1, hz100},
        {1, hz50, Match::at_any_speed, 100, 100 * hz50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << "% on " << c.display << " ns, any speed "
                                        << (c.match == Match::at_any_speed));
        VirtualClock clock;
        FramePacer pacer(clock);
        pacer.set_speed_percent(c.speed);
        pacer.set_display_refresh(c.display);
        pacer.set_display_match(c.match);
        EXPECT_EQ(pacer.refreshes_per_frame(), c.refreshes);
        EXPECT_EQ(pacer.target_period(), c.target);
        // report() gives the same lock state and target as the getters, plus the display period as
        // it was set.
        const PacingReport r = pacer.report();
        EXPECT_EQ(r.refreshes_per_frame, c.refreshes);
        EXPECT_EQ(r.target_period_ns, c.target);
        EXPECT_EQ(r.display_period_ns, c.display);

        // Frames land on the target period from the anchor.
        pacer.wait();
        const std::uint64_t start = clock.t;
        for (int k = 0; k < 10; ++k) pacer.wait();
        // Only locked cases are timed. An unlocked base period such as 18,181,818 ns is truncated,
        // and ten deadlines from the anchor need not be ten times it.
        if (c.refreshes) {
            EXPECT_EQ(clock.t - start, 10 * c.target);
        }
    }
}

// A frame more than 100 ms late is not caught up. Instead, wait returns the whole 150 ms gap at
// once without sleeping and counts one resync, and the next frames fall 20 ms apart from the
// stall's end.
TEST(FramePacer, StallOfMoreThan100msResyncsOnce) {
    VirtualClock clock;
    FramePacer pacer(clock);
    pacer.wait();
    for (int k = 0; k < 5; ++k) pacer.wait();
    const std::uint64_t before = clock.t;
    const int sleeps = clock.sleeps;

    clock.t += 150 * kMs;
    EXPECT_EQ(pacer.wait(), 150 * kMs);  // at once, no sleep
    EXPECT_EQ(clock.sleeps, sleeps);
    EXPECT_EQ(pacer.report().resyncs, 1u);

    // The sequence starts over from the stall's end.
    const std::uint64_t resumed = clock.t;
    EXPECT_EQ(resumed, before + 150 * kMs);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(pacer.wait(), 20 * kMs);
        EXPECT_EQ(clock.t, resumed + k * 20 * kMs);
    }
    EXPECT_EQ(pacer.report().resyncs, 1u);
}

// Exactly 100 ms late is still caught up rather than resynced. Frames 2 to 6, due at 40 to 120 ms,
// all return at once at 120 ms, and the first sleep is for frame 7 at 140 ms.
TEST(FramePacer, StallUpTo100msCatchesUpWithoutResync) {
    VirtualClock clock;
    FramePacer pacer(clock);
    pacer.wait();
    const std::uint64_t anchor = clock.t;
    clock.t += 120 * kMs;  // frame 1 is due at 20 ms: exactly 100 ms late
    EXPECT_EQ(pacer.wait(), 120 * kMs);
    // The missed deadlines pass without sleeping until the sequence is caught up.
    while (clock.t < anchor + 140 * kMs) pacer.wait();
    EXPECT_EQ(clock.t, anchor + 140 * kMs);
    pacer.wait();
    EXPECT_EQ(clock.t, anchor + 160 * kMs);
    EXPECT_EQ(pacer.report().resyncs, 0u);
}

// Each change comes 3 ms into a frame, yet the next frame is due one new period after the previous
// deadline: the sequence carries on from there instead of restarting at the change. The periods
// trace the lock rules. At 200 percent a 50 Hz display is no fit, so the period is 10 ms. Back at
// 100 percent it locks at 20 ms. 60 Hz is too far off until any speed is allowed, and 120 percent
// then keeps the one-refresh lock.
TEST(FramePacer, SettingsChangesContinueTheSequence) {
    VirtualClock clock;
    FramePacer pacer(clock);
    pacer.wait();
    for (int k = 0; k < 3; ++k) pacer.wait();
    std::uint64_t t = clock.t;

    struct Step {
        const char* what;
        void (*apply)(FramePacer&);
        std::uint64_t next_period;
    };
    const Step steps[] = {
        {"speed 200", [](FramePacer& p) { p.set_speed_percent(200); }, 10 * kMs},
        {"50 Hz display", [](FramePacer& p) { p.set_display_refresh(20 * kMs); }, 10 * kMs},
        {"back to 100", [](FramePacer& p) { p.set_speed_percent(100); }, 20 * kMs},
        {"60 Hz display", [](FramePacer& p) { p.set_display_refresh(16'666'667); }, 20 * kMs},
        {"any speed", [](FramePacer& p) { p.set_display_match(Match::at_any_speed); }, 16'666'667},
        {"same again", [](FramePacer& p) { p.set_display_match(Match::at_any_speed); }, 16'666'667},
        {"speed 120", [](FramePacer& p) { p.set_speed_percent(120); }, 16'666'667},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        clock.t += 3 * kMs;  // the change arrives mid-frame
        s.apply(pacer);
        pacer.wait();
        EXPECT_EQ(clock.t, t + s.next_period);
        t = clock.t;
        pacer.wait();
        EXPECT_EQ(clock.t, t + s.next_period);
        t = clock.t;
    }
    EXPECT_EQ(pacer.report().resyncs, 0u);
}

// Zero becomes 1 percent, whose period is 100 × 20 ms = 2 s. With no wait yet, the anchor is 0, so
// frame 3 falls at 6 s.
TEST(FramePacer, SpeedZeroIsStoredAsOnePercent) {
    VirtualClock clock;
    FramePacer pacer(clock);
    pacer.set_speed_percent(0);
    EXPECT_EQ(pacer.speed_percent(), 1u);
    EXPECT_EQ(pacer.target_period(), 2 * kS);
    EXPECT_EQ(pacer.deadline_for(3), 6 * kS);  // anchor still 0
}

// Both cadences fire every 20 ms whatever the speed or display. Polled each millisecond from 0 to
// 10,000 ms inclusive, the display cadence fires at 0, 20, and so on up to 10,000 ms: 501 times.
TEST(FramePacer, CadencePolledEveryMillisecondFires50TimesASecond) {
    VirtualClock clock;
    FramePacer pacer(clock);
    pacer.set_speed_percent(500);  // the cadences ignore speed and display
    pacer.set_display_refresh(16'666'667);
    int display = 0, audio = 0;
    for (std::uint64_t ms = 0; ms <= 10'000; ++ms) {
        display += pacer.display_frame_due();
        if (ms % 3 == 0) audio += pacer.audio_frame_due();
        clock.t += kMs;
    }
    EXPECT_EQ(display, 501);
    // Polled every 3 ms it keeps the same beat; its last poll (9,999 ms) comes
    // just before the 10 s due time.
    EXPECT_EQ(audio, 500);
}

// A cadence a few due times behind fires once per call until it catches up, so 70 ms late gives
// three firings. Far behind (200 ms here), it fires once and restarts 20 ms from that call, so no
// burst of firings follows.
TEST(FramePacer, CadenceReanchorsOnlyWhenFarBehind) {
    VirtualClock clock;
    FramePacer pacer(clock);
    FramePacer::Cadence cadence;
    ASSERT_TRUE(pacer.cadence_due(cadence));
    clock.t += 70 * kMs;  // three due times missed: caught up one per call
    EXPECT_TRUE(pacer.cadence_due(cadence));
    EXPECT_TRUE(pacer.cadence_due(cadence));
    EXPECT_TRUE(pacer.cadence_due(cadence));
    EXPECT_FALSE(pacer.cadence_due(cadence));

    clock.t += 200 * kMs;  // far behind: one firing, then 20 ms from now
    EXPECT_TRUE(pacer.cadence_due(cadence));
    EXPECT_FALSE(pacer.cadence_due(cadence));
    clock.t += 19 * kMs;
    EXPECT_FALSE(pacer.cadence_due(cadence));
    clock.t += kMs;
    EXPECT_TRUE(pacer.cadence_due(cadence));
}

// Before any wait, the report is all zeros except the unlocked 20 ms target of 100 percent.
TEST(FramePacer, ReportBeforeAnyWait) {
    VirtualClock clock;
    FramePacer pacer(clock);
    PacingReport r = pacer.report();
    EXPECT_EQ(r.frames_measured, 0u);
    EXPECT_EQ(r.mean_interval_ns, 0u);
    EXPECT_EQ(r.shortest_ns, 0u);
    EXPECT_EQ(r.longest_ns, 0u);
    EXPECT_EQ(r.target_period_ns, 20 * kMs);
    EXPECT_EQ(r.refreshes_per_frame, 0u);

    EXPECT_EQ(pacer.wait(), 0u);  // the first wait only starts the sequence
    EXPECT_EQ(pacer.report().frames_measured, 0u);
}

// record() feeds intervals in directly. Of these six, 20,500,000, 19,500,000 and 20,000,000 ns are
// on target. The mean is 130,000,000 / 6, truncated to 21,666,666 ns. forget_measurements clears
// the counts and the resync count but keeps the target.
TEST(FramePacer, StatisticsAndForgetting) {
    VirtualClock clock;
    FramePacer pacer(clock);
    // On target within 0.5 ms of 20 ms, both ends inclusive.
    for (std::uint64_t interval :
         {20'500'000ULL, 19'500'000ULL, 20'500'001ULL, 19'499'999ULL, 30'000'000ULL, 20'000'000ULL}) {
        pacer.record(interval);
    }
    PacingReport r = pacer.report();
    EXPECT_EQ(r.frames_measured, 6u);
    EXPECT_EQ(r.frames_on_target, 3u);
    EXPECT_EQ(r.shortest_ns, 19'499'999u);
    EXPECT_EQ(r.longest_ns, 30'000'000u);
    EXPECT_EQ(r.mean_interval_ns, 130'000'000u / 6);

    pacer.resync();
    EXPECT_EQ(pacer.report().resyncs, 1u);
    pacer.forget_measurements();
    r = pacer.report();
    EXPECT_EQ(r.frames_measured, 0u);
    EXPECT_EQ(r.frames_on_target, 0u);
    EXPECT_EQ(r.resyncs, 0u);
    EXPECT_EQ(r.shortest_ns, 0u);
    EXPECT_EQ(r.longest_ns, 0u);
    EXPECT_EQ(r.target_period_ns, 20 * kMs);

    // After forgetting, the first interval sets shortest and longest again.
    pacer.record(25'000'000);
    r = pacer.report();
    EXPECT_EQ(r.shortest_ns, 25'000'000u);
    EXPECT_EQ(r.longest_ns, 25'000'000u);
}

// After an explicit resync, the next wait anchors anew and returns 0, as a first wait does,
// however long the gap. The 5 s hold is not counted as a stall, so resyncs stays at the one call.
TEST(FramePacer, ResyncRestartsTheSequence) {
    VirtualClock clock;
    FramePacer pacer(clock);
    pacer.wait();
    pacer.wait();
    pacer.resync();
    clock.t += 5 * kS;  // a long control-channel hold
    EXPECT_EQ(pacer.wait(), 0u);
    const std::uint64_t t = clock.t;
    EXPECT_EQ(pacer.wait(), 20 * kMs);
    EXPECT_EQ(clock.t, t + 20 * kMs);
    EXPECT_EQ(pacer.report().resyncs, 1u);
}

// Workers read and clear the statistics while the main thread paces: every
// report must be one consistent state.
TEST(FramePacer, ReportsFromOtherThreadsAreConsistent) {
    VirtualClock clock;
    FramePacer pacer(clock);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // Each reader checks relations a half-updated report would break: on-target frames within the
    // measured frames, the mean between shortest and longest, and a locked target equal to the
    // display period, or otherwise a whole number of microseconds. Reader b also clears the
    // statistics as it goes.
    auto reader = [&](bool forget) {
        while (!done.load()) {
            const PacingReport r = pacer.report();
            const bool ok =
                r.frames_on_target <= r.frames_measured &&
                (r.frames_measured == 0 ? r.mean_interval_ns == 0 && r.shortest_ns == 0 && r.longest_ns == 0
                                        : r.shortest_ns <= r.mean_interval_ns && r.mean_interval_ns <= r.longest_ns) &&
                (r.refreshes_per_frame == 0 ? r.target_period_ns % 1'000 == 0
                                            : r.target_period_ns == r.display_period_ns);
            if (!ok) torn.fetch_add(1);
            if (forget) pacer.forget_measurements();
        }
    };
    std::thread a(reader, false), b(reader, true);
    pacer.wait();
    for (int k = 0; k < 20'000; ++k) {
        clock.t += (k % 7) * kMs;
        // Every 1000 frames the display alternates: none at k = 0, 2000 and so on, and 50 Hz at k
        // = 1000, 3000 and so on. At 100 percent the 50 Hz display locks one refresh per frame, so
        // the readers see the lock state change under them.
        if (k % 1000 == 0) pacer.set_display_refresh(k % 2000 ? 20 * kMs : 0);
        pacer.wait();
    }
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(torn.load(), 0);
}

// allocation_count comes from counting_new, which counts allocations, so the per-frame calls and
// report() must leave it unchanged.
TEST(FramePacer, WaitAndCadencesAllocateNothing) {
    VirtualClock clock;
    FramePacer pacer(clock);
    pacer.wait();
    const std::size_t before = tolvercast::testing::allocation_count();
    for (int k = 0; k < 1000; ++k) {
        pacer.wait();
        pacer.display_frame_due();
        pacer.audio_frame_due();
    }
    (void)pacer.report();
    EXPECT_EQ(tolvercast::testing::allocation_count(), before);
}

// The process-wide pacer on SDL's clock: only loose checks, the machine is shared.
TEST(GamePacer, PacesOnTheSdlClock) {
    // The pc_pace_* functions drive one process-wide pacer, so the test first sets every setting
    // it depends on.
    pc_pace_report(nullptr);
    pc_pace_set_speed_percent(0);
    EXPECT_EQ(pc_pace_speed_percent(), 1u);
    pc_pace_set_speed_percent(1000);  // 2 ms frames
    pc_pace_set_display_refresh(0);
    pc_pace_set_display_match_at_any_speed(0);
    EXPECT_EQ(pc_pace_display_frame_due(), 1);
    EXPECT_EQ(pc_pace_audio_frame_due(), 1);

    EXPECT_EQ(pc_pace_frame_wait(), 0u);
    const std::size_t before = tolvercast::testing::allocation_count();
    std::uint64_t total = 0;
    for (int k = 0; k < 20; ++k) total += pc_pace_frame_wait();
    EXPECT_EQ(tolvercast::testing::allocation_count(), before);

    tolvercast::engine::PacingReport r;
    pc_pace_report(&r);
    // The first wait only anchors, so the 20 later waits give the 20 measured intervals.
    EXPECT_EQ(r.frames_measured, 20u);
    EXPECT_EQ(r.target_period_ns, 2 * kMs);
    EXPECT_GT(total, 0u);
    EXPECT_LE(r.shortest_ns, r.mean_interval_ns);
    EXPECT_LE(r.mean_interval_ns, r.longest_ns);

    pc_pace_resync();
    pc_pace_forget_measurements();
    pc_pace_report(&r);
    EXPECT_EQ(r.frames_measured, 0u);
    EXPECT_EQ(r.resyncs, 0u);
    EXPECT_EQ(pc_pace_frame_wait(), 0u);  // resynced: starts over
    // Speed goes back to 100 percent because the process-wide pacer outlives this test.
    pc_pace_set_speed_percent(100);
}

}  // namespace
