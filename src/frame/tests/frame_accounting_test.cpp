// The frame accounting: last and max of the cycle spans, the owners' buckets, the counters and
// the snapshot that other threads read.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "frame/frame_accounting.h"

namespace {

using tolvercast::diag::FrameAccounting;
using tolvercast::diag::FrameAccountingSnapshot;

// Fills a zero-initialised snapshot from the process-wide accounting and returns it by value.
FrameAccountingSnapshot snapshot() {
    FrameAccountingSnapshot s{};
    pc_frame_accounting(&s);
    return s;
}

// Spans keep the last value and raise the max only upwards; the values start above anything an
// earlier test in this process could have recorded.
TEST(FrameAccounting, SpansKeepTheLastValueAndRaiseTheMax) {
    using Record = void (*)(uint64_t);
    using Read = uint64_t (*)(const FrameAccountingSnapshot&);
    // Each row pairs one way of recording a span with readers for its last and max fields, so the
    // same steps run over all four spans.
    const struct {
        const char* what;
        Record record;
        Read last, max;
    } spans[] = {
        {"flow", pc_account_flow, [](const FrameAccountingSnapshot& s) { return s.flow_last; },
         [](const FrameAccountingSnapshot& s) { return s.flow_max; }},
        {"iteration", pc_account_iteration, [](const FrameAccountingSnapshot& s) { return s.iteration_last; },
         [](const FrameAccountingSnapshot& s) { return s.iteration_max; }},
        {"level-3", [](uint64_t c) { pc_account_owner(PC_OWNER_LEVEL3, c); },
         [](const FrameAccountingSnapshot& s) { return s.level3_last; },
         [](const FrameAccountingSnapshot& s) { return s.level3_max; }},
        {"level-6", [](uint64_t c) { pc_account_owner(PC_OWNER_LEVEL6, c); },
         [](const FrameAccountingSnapshot& s) { return s.level6_last; },
         [](const FrameAccountingSnapshot& s) { return s.level6_max; }},
    };
    // The max is never lowered and lives for the whole process, so starting at 2^40 makes the
    // first step raise it whatever earlier tests recorded.
    const uint64_t base = 1ull << 40;
    // Traced: 500 sets last and max to 500, and 900 sets both to 900. Then 300 sets last to 300
    // while max stays 900, and 0 sets last to 0 with max still 900.
    const struct {
        uint64_t cycles, last, max;
    } steps[] = {{base + 500, base + 500, base + 500},
                 {base + 900, base + 900, base + 900},
                 {base + 300, base + 300, base + 900},
                 {0, 0, base + 900}};
    for (const auto& span : spans) {
        for (const auto& step : steps) {
            span.record(step.cycles);
            const FrameAccountingSnapshot s = snapshot();
            EXPECT_EQ(span.last(s), step.last) << span.what;
            EXPECT_EQ(span.max(s), step.max) << span.what;
        }
    }
}

TEST(FrameAccounting, OwnerThreeHasItsBucketAndEveryOtherOwnerSharesTheLevel6One) {
    FrameAccounting& accounting = FrameAccounting::instance();
    // The flow owner has no bucket of its own and is counted in the level-6 bucket.
    EXPECT_EQ(&accounting.owner(PC_OWNER_LEVEL3), &accounting.level3);
    EXPECT_EQ(&accounting.owner(PC_OWNER_LEVEL6), &accounting.level6);
    EXPECT_EQ(&accounting.owner(PC_OWNER_FLOW), &accounting.level6);

    const struct {
        PcOwner owner;
        uint32_t level3_calls, level6_calls;
        uint64_t level3_last, level6_last;
    } calls[] = {
        {PC_OWNER_LEVEL3, 1, 0, 77, 0},
        {PC_OWNER_LEVEL6, 0, 1, 0, 88},
        {PC_OWNER_FLOW, 0, 1, 0, 99},
    };
    for (const auto& call : calls) {
        const FrameAccountingSnapshot before = snapshot();
        // In each row only one of the two last values is non-zero, so their sum is exactly the
        // span that should land in the one bucket that is hit.
        pc_account_owner(call.owner, call.level3_last + call.level6_last);
        const FrameAccountingSnapshot after = snapshot();
        // The call counts build up across the whole process, so the checks compare the difference
        // from the snapshot taken just before.
        EXPECT_EQ(after.level3_calls - before.level3_calls, call.level3_calls) << call.owner;
        EXPECT_EQ(after.level6_calls - before.level6_calls, call.level6_calls) << call.owner;
        if (call.level3_calls != 0) {
            EXPECT_EQ(after.level3_last, call.level3_last);
        }
        if (call.level6_calls != 0) {
            EXPECT_EQ(after.level6_last, call.level6_last);
        }
    }
}

TEST(FrameAccounting, CountersPlainValuesAndTheSnapshot) {
    const FrameAccountingSnapshot before = snapshot();
    pc_note_wait_reached();
    pc_note_wait_reached();
    pc_note_wait_refused();
    pc_note_wait_parked();
    pc_note_title_draw();
    pc_count_presented_frame();
    pc_count_skipped_frame();
    pc_count_skipped_frame();
    // Frame and present cycles are plain values that are set rather than added to, so they are
    // compared directly and not as differences.
    pc_set_frame_cycles(141648);
    pc_set_present_cycles(1234);
    pc_set_running_owner(PC_OWNER_LEVEL6);

    const FrameAccountingSnapshot after = snapshot();
    EXPECT_EQ(after.waits_reached - before.waits_reached, 2u);
    EXPECT_EQ(after.waits_refused - before.waits_refused, 1u);
    EXPECT_EQ(after.waits_parked - before.waits_parked, 1u);
    EXPECT_EQ(after.title_draws - before.title_draws, 1u);
    EXPECT_EQ(after.presented_frames - before.presented_frames, 1u);
    // One presented frame plus two skipped frames gives three game frames.
    EXPECT_EQ(after.game_frames - before.game_frames, 3u) << "presented plus skipped";
    EXPECT_EQ(pc_presented_frame_num(), after.presented_frames);
    EXPECT_EQ(pc_game_frame_num(), after.game_frames);
    EXPECT_EQ(after.frame_cycles, 141648u);
    EXPECT_EQ(after.present_cycles, 1234u);
    // The owner reads back as its level number, 6 for level 6 and 0 for the flow.
    EXPECT_EQ(after.running_owner, 6u);
    EXPECT_EQ(pc_running_owner(), 6u);
    pc_set_running_owner(PC_OWNER_FLOW);
    EXPECT_EQ(pc_running_owner(), 0u);

    // A null destination is accepted and fills nothing.
    pc_frame_accounting(nullptr);  // nothing to fill
    EXPECT_EQ(FrameAccounting::instance().last_copper.load(), 0xFFFFFFFFu) << "nothing has seen a copper list";
}

// The counters that several threads bump lose nothing; a reader on another thread takes
// snapshots meanwhile (the sanitizer build checks that this is race-free).
TEST(FrameAccounting, CountsFromSeveralThreadsAddUp) {
    const FrameAccountingSnapshot before = snapshot();
    // Four threads each bump two counters 10000 times, so each counter must rise by exactly 40000.
    constexpr int kThreads = 4;
    constexpr int kEach = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kEach; ++i) {
                pc_note_wait_reached();
                pc_account_owner(PC_OWNER_LEVEL3, static_cast<uint64_t>(i));
            }
        });
    }
    // The fifth thread only takes snapshots, so reads overlap with the writers.
    threads.emplace_back([] {
        for (int i = 0; i < 1000; ++i) (void)snapshot();
    });
    for (std::thread& thread : threads) thread.join();
    const FrameAccountingSnapshot after = snapshot();
    EXPECT_EQ(after.waits_reached - before.waits_reached, static_cast<uint32_t>(kThreads * kEach));
    EXPECT_EQ(after.level3_calls - before.level3_calls, static_cast<uint32_t>(kThreads * kEach));
}

}  // namespace
