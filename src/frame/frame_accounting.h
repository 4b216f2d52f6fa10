// Process-wide frame and guest-cycle counters: what the game thread and the interrupt handlers
// cost each frame, the waits, and the presented and game frame numbers. Written by the frame loop
// and the present step; the overrides read the game frame number; the control channel and the
// diagnostics read everything through a snapshot, from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/game_thread.h"

namespace tolvercast::diag {

// Every field is atomic so that threads other than the writer read whole values; the counters
// are changed with atomic adds, every other field with a plain store.
struct FrameAccounting {
    struct Span {
        std::atomic<uint64_t> last{0};
        std::atomic<uint64_t> max{0};
    };
    struct Bucket {
        std::atomic<uint64_t> last{0};
        std::atomic<uint64_t> max{0};
        std::atomic<uint32_t> calls{0};
    };

    Span flow;       // guest cycles the game thread ran in one frame
    Span iteration;  // guest cycles between the starts of two unpaused loop iterations
    Bucket level3;   // the vertical-blank handler
    Bucket level6;   // every other owner: the timer (music) handlers
    std::atomic<uint32_t> waits_reached{0};
    std::atomic<uint32_t> waits_refused{0};
    std::atomic<uint32_t> waits_parked{0};
    std::atomic<uint32_t> presented_frames{0};
    std::atomic<uint32_t> game_frames{0};     // presented plus skipped
    std::atomic<uint64_t> frame_cycles{0};    // the whole frame step
    std::atomic<uint64_t> present_cycles{0};  // the present step
    std::atomic<uint32_t> running_owner{0};
    std::atomic<uint32_t> title_draws{0};
    std::atomic<uint32_t> last_copper{0xFFFFFFFF};  // the copper list address the phase log saw last

    static FrameAccounting& instance();
    // Owner 3: the level-3 bucket; any other owner: the level-6 bucket.
    Bucket& owner(PcOwner owner);
};

// The copy handed to the control channel and the diagnostics.
struct FrameAccountingSnapshot {
    uint64_t flow_last, flow_max;
    uint64_t level3_last, level3_max;
    uint64_t level6_last, level6_max;
    uint64_t frame_cycles;
    uint64_t present_cycles;
    uint64_t iteration_last, iteration_max;
    uint32_t presented_frames;
    uint32_t game_frames;
    uint32_t level3_calls;
    uint32_t level6_calls;
    uint32_t waits_reached;
    uint32_t waits_refused;
    uint32_t waits_parked;
    uint32_t title_draws;
    uint32_t running_owner;
};

}  // namespace tolvercast::diag

// last = cycles; max raised.
void pc_account_flow(uint64_t cycles);
void pc_account_iteration(uint64_t cycles);
// The owner's bucket: calls + 1, last = cycles, max raised.
void pc_account_owner(PcOwner owner, uint64_t cycles);
void pc_set_frame_cycles(uint64_t cycles);
void pc_set_present_cycles(uint64_t cycles);
void pc_set_running_owner(PcOwner owner);
uint32_t pc_running_owner(void);
// Add one.
void pc_note_wait_reached(void);
void pc_note_wait_refused(void);
void pc_note_wait_parked(void);
void pc_note_title_draw(void);
// Presented + 1 and game + 1; a skipped frame only game + 1.
void pc_count_presented_frame(void);
void pc_count_skipped_frame(void);
uint32_t pc_presented_frame_num(void);
uint32_t pc_game_frame_num(void);
// Fills the snapshot; a null snapshot gets nothing.
void pc_frame_accounting(tolvercast::diag::FrameAccountingSnapshot* snapshot);
