#include "frame/frame_loop.h"

#include <cstdint>

#include "app/end_request.h"
#include "app/frame_watchdog.h"
#include "app/game_log.h"
#include "app/update_state.h"
#include "frame/audio_frame.h"
#include "frame/bringup.h"
#include "frame/flow_asks.h"
#include "frame/frame_accounting.h"
#include "frame/game_thread.h"
#include "host/input_bindings.h"
#include "host/presentation.h"
#include "images/overlay_sets.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "native/flow_handoffs.h"
#include "native/flow_requests.h"
#include "native/level_catalogue.h"
#include "native/overlay_text.h"
#include "runtime/rt.h"
#include "widescreen/free_camera.h"

namespace {

constexpr uint32_t kPosterEntry = 0x3330;
constexpr uint32_t kPosterA5 = 0x511E;
constexpr uint32_t kGameplayA5 = 0x57EE12;
constexpr uint32_t kGameplayD5 = 0x1000;
constexpr uint32_t kGameplayD6 = 0xFFFF;
constexpr uint32_t kLevel3Vector = 0x6C;
constexpr uint32_t kLevel6Vector = 0x78;
constexpr int kMaxLevel6Handlers = 4;
constexpr uint16_t kIntenaMaster = 0x4000;
constexpr uint16_t kIntenaLevel3 = 0x0070;  // copper, vertical blank, blitter
constexpr uint32_t kGuestLevelByte = 0x000021;
constexpr uint32_t kGuestLevelWord = 0x000020;
constexpr uint32_t kGuestExtraDiskByte = 0x000038;
constexpr int kCreditsSkipSteps = 160;
constexpr const char kWatchdogMessage[] = "frame watchdog: the game's own frame never finished";
constexpr int kWatchdogSeconds = 2;

constexpr FrameLoopHooks kNoHooks = {
    .present = hw_present_frame,
    .present_paused = hw_present_paused_frame,
    .pause_tick = [] {},
    .pause_active = [] { return 0; },
    .savestate_allowed =
        [](const char** reason) {
            if (reason != nullptr) *reason = "";
            return 0;
        },
    .savestate = [](const char*) { return -1; },
    .loadstate = [](const char*) { return -1; },
    .load_refusal = []() -> const char* { return nullptr; },
    .savestate_present = [](const char*) { return 0; },
    .input_frame_done = [] {},
};
FrameLoopHooks s_hooks = kNoHooks;

// The frame step's own statics.
bool s_fire_before = false;
int s_credits_countdown = 0;
bool s_have_iteration = false;
uint64_t s_iteration_start = 0;
int s_logged_update_state = 0;

// ---- Per-step ticks ----------------------------------------------------------------------------

void update_check_tick(void) {
    pc_update_tick();
    const int state = pc_update_state();
    if (state == s_logged_update_state) return;
    s_logged_update_state = state;
    const char* line = pc_update_line();
    if (line != nullptr && line[0] != '\0') tolvercast_log_write(TOLVERCAST_LOG_INFO, "update", "%s", line);
}

// In the credits, one fire press asks for confirmation and a second one within the countdown
// goes back to the title poster.
void credits_skip_tick(void) {
    const bool fire = pc_input_active(INPUT_FIRE) != 0;
    const bool pressed = fire && !s_fire_before;
    s_fire_before = fire;
    if (g_state.mode != 3) {
        s_credits_countdown = 0;
        return;
    }
    if (!pressed) {
        if (s_credits_countdown > 0) --s_credits_countdown;
        return;
    }
    if (s_credits_countdown <= 1) {
        pc_toast_show("PRESS FIRE AGAIN TO SKIP", 0);
        s_credits_countdown = kCreditsSkipSteps;
        return;
    }
    s_credits_countdown = 0;
    pc_toast_show("", 0);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[pc] credits: fire-skip -> main menu\n");
    pc_request_cold_restart();
}

// ---- Interrupts and restarts --------------------------------------------------------------------

// The boot flow calls every handler it finds; the later flows only what INTENA lets through.
void dispatch_interrupts(void) {
    const uint32_t level3 = guest_vector_handler(kLevel3Vector);
    if (g_state.mode >= 1 && g_state.mode <= 3) {
        const uint16_t intena = hw_get_intena();
        if (level3 != 0 && (intena & kIntenaMaster) != 0 && (intena & kIntenaLevel3) != 0) {
            coro_call_vector_as(PC_OWNER_LEVEL3, level3);
        }
        return;
    }
    if (g_state.mode != 0) return;
    if (level3 != 0) coro_call_vector_as(PC_OWNER_LEVEL3, level3);
    // A handler may point the vector at the next one: each distinct handler runs once a frame.
    uint32_t called[kMaxLevel6Handlers];
    int count = 0;
    while (count < kMaxLevel6Handlers) {
        const uint32_t handler = guest_vector_handler(kLevel6Vector);
        if (handler == 0) break;
        bool seen = false;
        for (int i = 0; i < count; ++i) seen = seen || called[i] == handler;
        if (seen) break;
        called[count++] = handler;
        coro_call_vector_as(PC_OWNER_LEVEL6, handler);
    }
}

// A poster restart leaves a pending gameplay restart for the next frame step.
int poster_restart(void) {
    g_state.restart_poster = 0;
    pc_cps_start_at(kPosterEntry, kPosterA5, false, 0, 0);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[game] restarting game thread at the poster $003330\n");
    return 0;
}

int gameplay_restart(void) {
    g_state.restart_gameplay = 0;
    if (g_pc_restart_reinit != 0) {
        g_pc_restart_reinit = 0;
        // The reload may leave anything in low memory: the level and the extra-disk flag go on.
        const uint8_t level = g_mem != nullptr ? g_mem[kGuestLevelByte] : 0;
        const uint8_t extra_disk = g_mem != nullptr ? g_mem[kGuestExtraDiskByte] : 0;
        native_overlay_load_d0();
        gameplay_handoff_prepare_low_memory();
        pc_preload_all_level_names();
        if (g_mem != nullptr) {
            g_mem[kGuestLevelWord] = 0;
            g_mem[kGuestLevelByte] = level;
            g_mem[kGuestExtraDiskByte] = extra_disk;
        }
    }
    pc_cps_start_at(g_state.gameplay_entry, kGameplayA5, true, kGameplayD5, kGameplayD6);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[game] restarting game thread into gameplay $%06X\n",
                         g_state.gameplay_entry);
    return 0;
}

}  // namespace

void pc_set_frame_loop_hooks(const FrameLoopHooks* hooks) { s_hooks = hooks != nullptr ? *hooks : kNoHooks; }

const FrameLoopHooks* pc_frame_loop_hooks(void) { return &s_hooks; }

int pc_step_threaded(void) {
    if (g_state.flow_returned != 0 && g_state.restart_gameplay == 0) return 1;

    const uint64_t frame_start = rt_get_guest_cycles();
    if (game_thread_give_turn() != 0) pc_flow_asks_game_ran();
    // An end asked for while the frame ran (or stood at a breakpoint): nothing more of it is shown or run.
    if (pc_end_requested() != 0) return 1;
    // The frame has read the input: a press let go before it ends now. Presses that come in the
    // present below stay until the interrupts after it and the next frame have read them.
    s_hooks.input_frame_done();
    const uint64_t flow_end = rt_get_guest_cycles();
    pc_account_flow(flow_end - frame_start);
    pc_set_frame_cycles(flow_end - frame_start);

    const uint32_t game_frame = pc_game_frame_num();
    const int stop = s_hooks.present();
    pc_set_present_cycles(rt_get_guest_cycles() - flow_end);
    if (stop != 0) return 1;

    if (g_state.restart_gameplay != 0) {
        return g_state.restart_poster != 0 ? poster_restart() : gameplay_restart();
    }
    if (g_state.flow_returned != 0) return 1;
    if (pc_game_frame_num() == game_frame) {
        return g_state.restart_poster != 0 ? poster_restart() : 0;
    }
    dispatch_interrupts();
    if (g_state.restart_poster != 0) return poster_restart();
    if (g_state.restart_gameplay != 0) return gameplay_restart();
    return g_state.flow_returned != 0 ? 1 : 0;
}

int pc_step(void) {
    // Once the end is asked for no further frame or menu step runs: the player files drain, and the game changes
    // none. The menu's quit asks for it in its tick.
    if (pc_end_requested() != 0) return 1;
    s_hooks.pause_tick();
    if (pc_end_requested() != 0) return 1;
    update_check_tick();
    credits_skip_tick();
    // The one point where the work asked of the game is served, in the order asked: the game stands
    // between two frames, and a game that died or an end asked for never gets here.
    pc_flow_asks_serve();
    if (hw_running == 0) return 1;

    if (s_hooks.pause_active() != 0 || pc_freecam_paused() != 0) {
        pc_audio_frame();
        const int stop = s_hooks.present_paused();
        return stop != 0 ? 1 : 0;
    }

    const uint64_t now = rt_get_guest_cycles();
    pc_account_iteration(s_have_iteration ? now - s_iteration_start : 0);
    s_have_iteration = true;
    s_iteration_start = now;
    hw_watchdog_arm(kWatchdogMessage, kWatchdogSeconds);
    const uint64_t step_start = hw_perf_now_us();
    const int result = pc_step_threaded();
    hw_perf_acc(&g_hw_perf.game_step_us, step_start);
    hw_watchdog_disarm();

    // Served again where the frame ends and before its sound: a save taken here resumes as the game goes on (a
    // process that loads it starts with the frame, not with this frame's music). A frame that died serves nothing.
    if (result == 0 && pc_end_requested() == 0) pc_flow_asks_serve();
    pc_audio_frame();
    return result;
}

int pc_run(void) {
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "port", "entering game loop\n");
    while (hw_running != 0 && pc_step() == 0) {
    }
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "port", "game loop exited\n");
    return game_thread_flow_died() != 0 ? 1 : 0;
}
