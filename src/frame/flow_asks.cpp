#include "frame/flow_asks.h"

#include <atomic>
#include <cstdint>

#include "app/game_log.h"
#include "frame/bringup.h"
#include "frame/frame_loop.h"
#include "machine/machine_state.h"
#include "runtime/rt.h"

namespace {

// The game's own flag byte: bit 5 the level is complete, bit 7 the game is over. The game reads
// and clears them once a frame.
constexpr uint32_t kGuestFlowFlags = 0x57FEBE;
constexpr uint8_t kFlagLevelComplete = 0x20;
constexpr uint8_t kFlagGameOver = 0x80;

std::atomic<int> s_tickets{0};
// A level's end given to the game that it has not had a frame to take yet.
std::atomic<int> s_given_ticket{0};
// A level's end asked while an earlier quick-save or quick-load waited: the save would hold it
// and the load would copy over it, so it goes to the game once they are served.
std::atomic<int> s_held_ticket{0};
std::atomic<uint8_t> s_held_flags{0};

bool in_gameplay() { return g_state.mode == 2 && g_mem != nullptr; }

// A quick-save or quick-load asked before the ticket still waits.
bool earlier_save_or_load(int ticket) {
    const int save = g_pc_pending_save.load();
    const int load = g_pc_pending_load.load();
    return (save != 0 && save < ticket) || (load != 0 && load < ticket);
}

void give(uint8_t flags, int ticket) {
    g_mem[kGuestFlowFlags] |= flags;
    s_given_ticket.store(ticket);
}

void ask_level_end(uint8_t flag, const char* what) {
    if (!in_gameplay()) return;
    const int ticket = pc_ask_ticket();
    if (s_held_ticket.load() != 0 || earlier_save_or_load(ticket)) {
        s_held_flags.fetch_or(flag);
        int none = 0;
        s_held_ticket.compare_exchange_strong(none, ticket);
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "%s waits for the quick-save or quick-load asked before it",
                             what);
        return;
    }
    give(flag, ticket);
}

}  // namespace

int pc_ask_ticket(void) { return s_tickets.fetch_add(1) + 1; }

// A second ask while one waits joins it where it stands: it is served once, in the place of the first.
void pc_ask_quick_save(void) {
    int none = 0;
    g_pc_pending_save.compare_exchange_strong(none, pc_ask_ticket());
}

void pc_ask_quick_load(void) {
    int none = 0;
    g_pc_pending_load.compare_exchange_strong(none, pc_ask_ticket());
}

int pc_level_end_pending(void) {
    const int held = s_held_ticket.load();
    return held != 0 ? held : s_given_ticket.load();
}

void pc_flow_asks_game_ran(void) { s_given_ticket.store(0); }

void pc_flow_asks_served(void) {
    const int ticket = s_held_ticket.load();
    if (ticket == 0 || earlier_save_or_load(ticket)) return;
    const uint8_t flags = s_held_flags.exchange(0);
    s_held_ticket.store(0);
    if (!in_gameplay()) {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "game",
                             "a level's end asked for after a quick-load was dropped: the game is not in gameplay");
        return;
    }
    give(flags, ticket);
}

void pc_debug_complete_level(void) { ask_level_end(kFlagLevelComplete, "the level's end"); }

void pc_debug_game_over(void) { ask_level_end(kFlagGameOver, "the game over"); }
