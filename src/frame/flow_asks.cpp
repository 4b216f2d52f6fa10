#include "frame/flow_asks.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "app/end_request.h"
#include "app/game_log.h"
#include "frame/bringup.h"
#include "frame/frame_loop.h"
#include "frame/game_thread.h"
#include "machine/machine_state.h"
#include "native/flow_requests.h"
#include "native/overlay_text.h"
#include "runtime/rt.h"

namespace {

// The game's own flag byte: bit 5 the level is complete, bit 7 the game is over. The game reads
// and clears them once a frame.
constexpr uint32_t kGuestFlowFlags = 0x57FEBE;
constexpr uint8_t kFlagLevelComplete = 0x20;
constexpr uint8_t kFlagGameOver = 0x80;
constexpr const char kQuickSaveFile[] = "logs/savestate.bin";
constexpr int kKinds = 7;
constexpr int kQueueMax = 32;

// ---- The rule table -------------------------------------------------------------------------------

// What a new ask does to an ask still pending before it.
enum class Meets : uint8_t {
    wait,              // served after it
    join,              // the same kind: served once, in the first one's place
    refuse,            // refused at once with the reason
    wait_for_a_frame,  // served after it, which needs a frame of the game: refused while the pause menu stops them
};
// Where an ask can be served (judged when asked: what waits before it never changes that).
enum class Served : uint8_t {
    anywhere,
    steady_gameplay,    // in gameplay at the main loop's frame wait, where a savestate can be taken
    something_to_load,  // a savestate on disk, on its way there, or asked before it
};

struct Rule {
    Meets meets;
    const char* reason;
};

struct KindRules {
    const char* name;
    Served served;
    const char* outside;     // the refusal outside gameplay (steady_gameplay; something_to_load: none to load)
    const char* transition;  // the refusal in gameplay away from its frame wait
    Rule after[kKinds];      // met with a pending ask of each kind (FlowAsk order)
};

constexpr const char kSaveOutside[] = "Can only save during gameplay";
constexpr const char kSaveTransition[] = "Can't save here (level transition)";
constexpr const char kNothingToLoad[] = "Nothing to load (no savestate)";
constexpr const char kLoadWaitsForTheMenu[] =
    "a level's end is pending and lands when the game goes on, which it does not while the pause menu is open; the "
    "load would undo it, so nothing was done: send it again once the menu is closed";
constexpr const char kLoadUndoesTheLevelEnd[] =
    "a load is pending and lands when the game goes on; it would undo the level's end, so nothing was done: send it "
    "again once the load has landed";
constexpr const char kLoadUndoesTheDeath[] =
    "a load is pending and lands when the game goes on; it would undo the death, so nothing was done: send it again "
    "once the load has landed";
constexpr const char kLoadUndoesTheWrite[] =
    "a load is pending and lands when the game goes on; it would undo this write, so nothing was done: send it again "
    "once the load has landed";
constexpr const char kRestartUndoesTheLevelEnd[] =
    "a restart (the menu's retry or exit) is pending and lands first; it would undo the level's end, so nothing was "
    "done: send it again once the restart has landed";
constexpr const char kRestartUndoesTheDeath[] =
    "a restart (the menu's retry or exit) is pending and lands first; it would undo the death, so nothing was done: "
    "send it again once the restart has landed";
constexpr const char kRestartUndoesTheWrite[] =
    "a restart (the menu's retry or exit) is pending and lands first; it would undo this write, so nothing was done: "
    "send it again once the restart has landed";
constexpr const char kSaveHoldsTheWrite[] =
    "a save is pending and is taken when the game goes on; it would hold this write, so nothing was done: send it "
    "again once the save is taken";
constexpr const char kGameOverFirst[] =
    "a game over is pending and the game takes it in its next frame; the level's end would be lost, so nothing was "
    "done";
constexpr const char kLevelEndFirst[] =
    "a level's end is pending and the game takes it in its next frame; the death would be lost, so nothing was done";
constexpr const char kEnding[] = "the game is ending: nothing more is done";
constexpr const char kDied[] = "the game stopped on a guest fault: nothing more is done";

constexpr Rule W{Meets::wait, nullptr};
constexpr Rule J{Meets::join, nullptr};
constexpr Rule F{Meets::wait_for_a_frame, kLoadWaitsForTheMenu};
constexpr Rule no(const char* reason) { return Rule{Meets::refuse, reason}; }

// Rows: the new ask. Columns: a pending ask asked before it, in FlowAsk order (save, load, level's end, game over,
// retry, exit, memory write; a memory write is never pending). A restart the game asked for itself counts as a retry.
constexpr KindRules kRules[kKinds] = {
    // A save after a load saves what was loaded; after a level's end, a game over or a restart the game will stand
    // in their transition.
    {"the quick-save",
     Served::steady_gameplay,
     kSaveOutside,
     kSaveTransition,
     {J, W, no(kSaveTransition), no(kSaveTransition), no(kSaveTransition), no(kSaveTransition), W}},
    // A load reads what a save asked before it wrote, and lands after a level's end (the completed level is in the
    // profile first) or a restart.
    {"the quick-load", Served::something_to_load, kNothingToLoad, kNothingToLoad, {W, J, F, F, W, W, W}},
    // A save before it is taken without the level's end in it; a load or restart before it would undo it, and one
    // frame of the game takes one of a level's end and a game over.
    {"the level's end",
     Served::steady_gameplay,
     "Can only complete a level during gameplay",
     "Can't complete the level here (level transition)",
     {W, no(kLoadUndoesTheLevelEnd), J, no(kGameOverFirst), no(kRestartUndoesTheLevelEnd),
      no(kRestartUndoesTheLevelEnd), W}},
    {"the game over",
     Served::steady_gameplay,
     "Can only lose the game during gameplay",
     "Can't lose the game here (level transition)",
     {W, no(kLoadUndoesTheDeath), no(kLevelEndFirst), J, no(kRestartUndoesTheDeath), no(kRestartUndoesTheDeath), W}},
    // The menu's choices wait for everything asked before them (a level's end is taken, then the restart).
    {"the retry", Served::anywhere, nullptr, nullptr, {W, W, W, W, J, W, W}},
    {"the exit to the main menu", Served::anywhere, nullptr, nullptr, {W, W, W, W, W, J, W}},
    // Written at once: refused where a pending save would hold it or a load or restart would undo it.
    {"the memory write",
     Served::anywhere,
     nullptr,
     nullptr,
     {no(kSaveHoldsTheWrite), no(kLoadUndoesTheWrite), W, W, no(kRestartUndoesTheWrite), no(kRestartUndoesTheWrite),
      W}},
};

int index_of(FlowAsk ask) { return static_cast<int>(ask); }
const KindRules& rules_of(FlowAsk ask) { return kRules[index_of(ask)]; }

// ---- The queue ------------------------------------------------------------------------------------

std::mutex s_mutex;
FlowAsk s_queue[kQueueMax];
int s_count = 0;
// A level's end or game over set in the game's flag byte that the game has not taken yet, and the turns
// the game has had since without taking it.
bool s_given = false;
FlowAsk s_given_ask = FlowAsk::level_end;
int s_given_turns = 0;
// A turn is no proof the game read its flags: the first turn of a game thread a load restarted only
// ends the frame wait the save was taken in. A flag still set after this many turns is dropped, with
// a line, so that what waits behind it is not held for good.
constexpr int kTurnsToTake = 50;

uint8_t flag_of(FlowAsk ask) { return ask == FlowAsk::level_end ? kFlagLevelComplete : kFlagGameOver; }

// A restart the game asked for itself (a hand-off, the game-over menu's) or that a served retry or exit set.
bool restart_under_way() {
    return g_state.restart_gameplay != 0 || g_state.restart_poster != 0 || g_pc_restart_reinit != 0;
}

bool frames_stopped(const FrameLoopHooks& hooks) { return hooks.pause_active() != 0; }

// Why a served ask of the kind cannot be served where the game stands, or null. `asked`: judged when asked.
const char* served_refusal(FlowAsk ask, bool asked, bool save_ahead) {
    const KindRules& rule = rules_of(ask);
    const FrameLoopHooks& hooks = *pc_frame_loop_hooks();
    switch (rule.served) {
    case Served::anywhere: return nullptr;
    case Served::steady_gameplay:
        if (g_mem == nullptr || g_state.mode != 2) return rule.outside;
        if (hooks.savestate_allowed(nullptr) != 0) return nullptr;
        // Stopped at a breakpoint inside the game's frame: it ends at its frame wait before the ask is served.
        if (asked && game_thread_turn_running() != 0) return nullptr;
        return rule.transition;
    case Served::something_to_load:
        if (save_ahead || hooks.savestate_present(kQuickSaveFile) != 0) return nullptr;
        return rule.outside;
    }
    return nullptr;
}

// Why the ask is refused now (the caller holds the lock), or null; `join` says it joins the last one pending.
const char* refusal_locked(FlowAsk ask, bool menu_open, bool& join) {
    join = false;
    if (pc_end_requested() != 0) return kEnding;
    if (game_thread_flow_died() != 0) return kDied;
    const KindRules& rule = rules_of(ask);
    const auto meet = [&](FlowAsk pending) -> const char* {
        const Rule& r = rule.after[index_of(pending)];
        switch (r.meets) {
        case Meets::wait:
        case Meets::join: return nullptr;
        case Meets::refuse: return r.reason;
        case Meets::wait_for_a_frame: return menu_open ? r.reason : nullptr;
        }
        return nullptr;
    };
    if (s_given) {
        if (const char* reason = meet(s_given_ask)) return reason;
    }
    if (restart_under_way()) {
        if (const char* reason = meet(FlowAsk::retry)) return reason;
    }
    bool save_ahead = false;
    for (int i = 0; i < s_count; ++i) {
        if (const char* reason = meet(s_queue[i])) return reason;
        save_ahead = save_ahead || s_queue[i] == FlowAsk::quick_save;
    }
    if (const char* reason = served_refusal(ask, true, save_ahead)) return reason;
    // Joining is for the last one pending only: after another kind it is asked anew.
    const bool last_alike = s_count > 0 ? s_queue[s_count - 1] == ask : s_given && s_given_ask == ask;
    join = last_alike && rule.after[index_of(ask)].meets == Meets::join;
    return nullptr;
}

const char* ask_now(FlowAsk ask, bool queue_it) {
    const bool menu_open = frames_stopped(*pc_frame_loop_hooks());
    std::lock_guard lock(s_mutex);
    bool join = false;
    if (const char* reason = refusal_locked(ask, menu_open, join)) return reason;
    if (!queue_it || join || ask == FlowAsk::memory_write) return nullptr;
    if (s_count == kQueueMax) return "too many asks wait for the game: nothing was done";
    s_queue[s_count++] = ask;
    return nullptr;
}

void serve_save() {
    const FrameLoopHooks& hooks = *pc_frame_loop_hooks();
    if (const char* refusal = served_refusal(FlowAsk::quick_save, false, false)) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "game", "the quick-save asked before was not taken: %s", refusal);
        pc_toast_show(refusal, 1);
        return;
    }
    // A save left to the writer thread shows its toast once the file is written.
    const int saved = hooks.savestate(kQuickSaveFile);
    if (saved == 0) {
        pc_toast_show("STATE SAVED", 0);
    } else if (saved < 0) {
        pc_toast_show("SAVE FAILED", 1);
    }
}

void serve_load() {
    const FrameLoopHooks& hooks = *pc_frame_loop_hooks();
    if (hooks.loadstate(kQuickSaveFile) == 0) {
        pc_toast_show("STATE LOADED", 0);
        return;
    }
    // A file refused for what it holds says why; a missing or foreign one keeps the usual text.
    const char* refusal = hooks.load_refusal();
    if (refusal == nullptr) {
        pc_toast_show("LOAD FAILED (no/old savestate)", 1);
        return;
    }
    std::string text = std::string("LOAD FAILED: ") + refusal;
    if (text.size() > 95) text.resize(95);
    pc_toast_show(text.c_str(), 1);
}

// Gives the level's end or game over to the game; false when the game no longer stands where it can take it.
bool serve_level_end(FlowAsk ask) {
    if (const char* refusal = served_refusal(ask, false, false)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game", "%s asked before was not given to the game: %s",
                             rules_of(ask).name, refusal);
        return false;
    }
    g_mem[kGuestFlowFlags] |= flag_of(ask);
    return true;
}

}  // namespace

const char* pc_flow_ask(FlowAsk ask) { return ask_now(ask, true); }

void pc_flow_ask_from_key(FlowAsk ask) {
    if (const char* reason = pc_flow_ask(ask)) pc_toast_show(reason, 1);
}

const char* pc_flow_ask_refusal(FlowAsk ask) { return ask_now(ask, false); }

int pc_flow_ask_pending(FlowAsk ask) {
    std::lock_guard lock(s_mutex);
    if (s_given && s_given_ask == ask) return 1;
    for (int i = 0; i < s_count; ++i) {
        if (s_queue[i] == ask) return 1;
    }
    return 0;
}

const char* pc_flow_ask_name(FlowAsk ask) { return rules_of(ask).name; }

void pc_flow_asks_serve(void) {
    for (;;) {
        FlowAsk ask;
        {
            std::lock_guard lock(s_mutex);
            // What waits behind a level's end or a restart waits for the frame that takes it.
            if (s_count == 0 || s_given || restart_under_way()) return;
            ask = s_queue[0];
            for (int i = 1; i < s_count; ++i) s_queue[i - 1] = s_queue[i];
            --s_count;
        }
        switch (ask) {
        case FlowAsk::quick_save: serve_save(); break;
        case FlowAsk::quick_load: serve_load(); break;
        case FlowAsk::level_end:
        case FlowAsk::game_over:
            if (serve_level_end(ask)) {
                std::lock_guard lock(s_mutex);
                s_given = true;
                s_given_ask = ask;
                s_given_turns = 0;
            }
            break;
        case FlowAsk::retry: pc_request_level_restart(); break;
        case FlowAsk::exit_to_title: pc_request_cold_restart(); break;
        case FlowAsk::memory_write: break;
        }
    }
}

void pc_flow_asks_game_ran(void) {
    std::lock_guard lock(s_mutex);
    if (!s_given) return;
    // The game reads and clears its flag in the frame that takes it; what waits behind waits for that.
    const bool taken = g_mem == nullptr || (g_mem[kGuestFlowFlags] & flag_of(s_given_ask)) == 0;
    if (!taken && ++s_given_turns < kTurnsToTake) return;
    if (!taken) {
        g_mem[kGuestFlowFlags] &= static_cast<uint8_t>(~flag_of(s_given_ask));
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game",
                             "%s given to the game was not taken in %d of its frames, dropped",
                             rules_of(s_given_ask).name, kTurnsToTake);
    }
    s_given = false;
}

int pc_flow_asks_channel_waits(void) {
    const bool stopped = frames_stopped(*pc_frame_loop_hooks());
    std::lock_guard lock(s_mutex);
    bool needs_a_frame = s_given || restart_under_way();
    for (int i = 0; i < s_count; ++i) {
        const FlowAsk ask = s_queue[i];
        if (ask == FlowAsk::quick_save || ask == FlowAsk::quick_load) return needs_a_frame && stopped ? 0 : 1;
        needs_a_frame = true;
    }
    return 0;
}

int pc_flow_asks_at_end(int game_died) {
    FlowAsk queue[kQueueMax];
    int count = 0;
    bool given = false;
    FlowAsk given_ask = FlowAsk::level_end;
    {
        std::lock_guard lock(s_mutex);
        count = s_count;
        for (int i = 0; i < count; ++i) queue[i] = s_queue[i];
        given = s_given;
        given_ask = s_given_ask;
        s_count = 0;
        s_given = false;
    }
    if (count == 0 && !given) return 0;
    std::string dropped;
    const auto name = [&dropped](const char* what, const char* why) {
        if (!dropped.empty()) dropped += ", ";
        dropped += what;
        if (why != nullptr) dropped += std::string(" (") + why + ")";
    };
    if (given) name(rules_of(given_ask).name, "the game had no frame to take it");
    for (int i = 0; i < count; ++i) {
        // A save first in line is taken where the game stands: nothing asked before it waits.
        if (i == 0 && !given && game_died == 0 && queue[i] == FlowAsk::quick_save && !restart_under_way()) {
            const char* refusal = served_refusal(FlowAsk::quick_save, false, false);
            if (refusal == nullptr && pc_frame_loop_hooks()->savestate(kQuickSaveFile) < 0) {
                refusal = "it could not be made";
            }
            if (refusal != nullptr) name(rules_of(queue[i]).name, refusal);
            continue;
        }
        name(rules_of(queue[i]).name, nullptr);
    }
    if (!dropped.empty()) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game",
                             "the game %s before it did what was asked of it, dropped: %s",
                             game_died != 0 ? "died" : "ended", dropped.c_str());
    }
    return 1;
}

void pc_flow_asks_forget(void) {
    std::lock_guard lock(s_mutex);
    s_count = 0;
    s_given = false;
}
