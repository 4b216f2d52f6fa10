/*
 * Keeps one process-wide FrameAccounting record and gives C-style functions that write it and read
 * it. Every access is a relaxed atomic operation, so a reader on another thread sees whole values
 * but gets no ordering between fields. Spans and buckets keep the last value and a running
 * maximum, and the counters only grow. pc_frame_accounting copies everything into a snapshot.
 */
#include "frame/frame_accounting.h"

namespace tolvercast::diag {

// The function-local static is built on the first call, with initialization that C++11 makes
// thread-safe, and the process shares it afterwards.
FrameAccounting& FrameAccounting::instance() {
    static FrameAccounting accounting;
    return accounting;
}

// An owner value other than PC_OWNER_LEVEL3, unknown ones included, is counted in the level-6
// bucket.
FrameAccounting::Bucket& FrameAccounting::owner(PcOwner owner) { return owner == PC_OWNER_LEVEL3 ? level3 : level6; }

}  // namespace tolvercast::diag

namespace {

using tolvercast::diag::FrameAccounting;

constexpr auto kRelaxed = std::memory_order_relaxed;

FrameAccounting& accounting() { return FrameAccounting::instance(); }

// A failed compare-exchange reloads `seen` with the current maximum, and compare_exchange_weak can
// also fail spuriously, so the loop retries. For example, max is 100 and value is 150, but another
// writer stores 200 first: `seen` becomes 200 and the loop stops with 200 kept.
void raise_max(std::atomic<uint64_t>& max, uint64_t value) {
    uint64_t seen = max.load(kRelaxed);
    while (value > seen && !max.compare_exchange_weak(seen, value, kRelaxed)) {
    }
}

// `last` and `max` are two separate stores, so for a moment a reader can see the new `last` with
// the old `max`.
void record(std::atomic<uint64_t>& last, std::atomic<uint64_t>& max, uint64_t cycles) {
    last.store(cycles, kRelaxed);
    raise_max(max, cycles);
}

}  // namespace

void pc_account_flow(uint64_t cycles) { record(accounting().flow.last, accounting().flow.max, cycles); }

void pc_account_iteration(uint64_t cycles) { record(accounting().iteration.last, accounting().iteration.max, cycles); }

void pc_account_owner(PcOwner owner, uint64_t cycles) {
    FrameAccounting::Bucket& bucket = accounting().owner(owner);
    bucket.calls.fetch_add(1, kRelaxed);
    record(bucket.last, bucket.max, cycles);
}

void pc_set_frame_cycles(uint64_t cycles) { accounting().frame_cycles.store(cycles, kRelaxed); }

void pc_set_present_cycles(uint64_t cycles) { accounting().present_cycles.store(cycles, kRelaxed); }

void pc_set_running_owner(PcOwner owner) { accounting().running_owner.store(owner, kRelaxed); }

uint32_t pc_running_owner(void) { return accounting().running_owner.load(kRelaxed); }

void pc_note_wait_reached(void) { accounting().waits_reached.fetch_add(1, kRelaxed); }

void pc_note_wait_refused(void) { accounting().waits_refused.fetch_add(1, kRelaxed); }

void pc_note_wait_parked(void) { accounting().waits_parked.fetch_add(1, kRelaxed); }

void pc_note_title_draw(void) { accounting().title_draws.fetch_add(1, kRelaxed); }

void pc_count_presented_frame(void) {
    accounting().presented_frames.fetch_add(1, kRelaxed);
    accounting().game_frames.fetch_add(1, kRelaxed);
}

void pc_count_skipped_frame(void) { accounting().game_frames.fetch_add(1, kRelaxed); }

uint32_t pc_presented_frame_num(void) { return accounting().presented_frames.load(kRelaxed); }

uint32_t pc_game_frame_num(void) { return accounting().game_frames.load(kRelaxed); }

// The fields are loaded one at a time in the snapshot's field order, so one copy can mix values
// from different frames.
void pc_frame_accounting(tolvercast::diag::FrameAccountingSnapshot* snapshot) {
    if (snapshot == nullptr) return;
    const FrameAccounting& a = accounting();
    *snapshot = tolvercast::diag::FrameAccountingSnapshot{
        a.flow.last.load(kRelaxed),     a.flow.max.load(kRelaxed),         a.level3.last.load(kRelaxed),
        a.level3.max.load(kRelaxed),    a.level6.last.load(kRelaxed),      a.level6.max.load(kRelaxed),
        a.frame_cycles.load(kRelaxed),  a.present_cycles.load(kRelaxed),   a.iteration.last.load(kRelaxed),
        a.iteration.max.load(kRelaxed), a.presented_frames.load(kRelaxed), a.game_frames.load(kRelaxed),
        a.level3.calls.load(kRelaxed),  a.level6.calls.load(kRelaxed),     a.waits_reached.load(kRelaxed),
        a.waits_refused.load(kRelaxed), a.waits_parked.load(kRelaxed),     a.title_draws.load(kRelaxed),
        a.running_owner.load(kRelaxed),
    };
}
