/*
 * Runs the main-thread game loop. Each step first services the pause menu's queued action, the
 * update check, the credits skip and any quick-load, even when the machine has stopped. A paused
 * menu or free camera gets only audio and a paused present. Otherwise the step accounts the
 * guest-cycle time since the last unpaused step and arms the watchdog around one threaded frame.
 * It then services a quick-save and the audio frame. A nonzero step result, or a cleared run flag,
 * ends pc_run.
 */
#include "shell/run_loop.h"

#include <cstdint>

#include "app/frame_watchdog.h"
#include "app/game_log.h"
#include "app/update_state.h"
#include "frame/audio_frame.h"
#include "frame/frame_accounting.h"
#include "frame/frame_loop.h"
#include "host/presentation.h"
#include "menus/pause_menu.h"
#include "native/overlay_text.h"
#include "runtime/rt.h"
#include "savestate/savestate.h"
#include "widescreen/free_camera.h"

namespace {

constexpr const char kQuickSaveFile[] = "logs/savestate.bin";
constexpr const char kWatchdogMessage[] = "frame watchdog: the game's own frame never finished";
constexpr int kWatchdogSeconds = 2;

bool s_have_iteration = false;
uint64_t s_iteration_start = 0;
// Starts at 0, so only a change away from state 0 is ever logged, and then each later change once.
int s_logged_update_state = 0;

void update_check_tick(void) {
    pc_update_tick();
    const int state = pc_update_state();
    if (state == s_logged_update_state) return;
    s_logged_update_state = state;
    const char* line = pc_update_line();
    if (line != nullptr && line[0] != '\0') tolvercast_log_write(TOLVERCAST_LOG_INFO, "update", "%s", line);
}

void quick_load_tick(void) {
    // exchange(0) consumes the request, so one request loads at most once even when set again from
    // another thread.
    if (g_pc_pending_load.exchange(0) == 0) return;
    if (pc_loadstate(kQuickSaveFile) == 0) {
        pc_toast_show("STATE LOADED", 0);
    } else {
        pc_toast_show("LOAD FAILED (no/old savestate)", 1);
    }
}

void quick_save_tick(void) {
    if (g_pc_pending_save.exchange(0) == 0) return;
    const char* reason = nullptr;
    if (pc_savestate_allowed(&reason) == 0) {
        // A null or empty refusal reason falls back to a generic message.
        pc_toast_show(reason != nullptr && reason[0] != '\0' ? reason : "Cannot save here", 1);
        return;
    }
    if (pc_savestate(kQuickSaveFile) == 0) {
        pc_toast_show("STATE SAVED", 0);
    } else {
        pc_toast_show("SAVE FAILED", 1);
    }
}

}  // namespace

int pc_step(void) {
    pc_pause_tick();
    update_check_tick();
    pc_credits_skip_tick();
    quick_load_tick();
    // A pending quick-load above is still serviced before a stopped machine ends the loop.
    if (hw_running == 0) return 1;

    if (pc_pause_active() != 0 || pc_freecam_paused() != 0) {
        pc_audio_frame();
        return hw_present_paused_frame() != 0 ? 1 : 0;
    }

    const uint64_t now = rt_get_guest_cycles();
    // The first unpaused step reports 0; later steps report the guest-cycle difference between
    // consecutive step starts, e.g. starts at 1000 and 1800 give 800.
    pc_account_iteration(s_have_iteration ? now - s_iteration_start : 0);
    s_have_iteration = true;
    s_iteration_start = now;
    // Armed only around the game step and disarmed right after; a frame running past two seconds
    // trips it.
    hw_watchdog_arm(kWatchdogMessage, kWatchdogSeconds);
    const uint64_t step_start = hw_perf_now_us();
    const int result = pc_step_threaded(hw_present_frame);
    hw_perf_acc(&g_hw_perf.game_step_us, step_start);
    hw_watchdog_disarm();

    // Runs after the step returns, so a quick-save is taken between guest frames, never during
    // one.
    quick_save_tick();
    pc_audio_frame();
    return result;
}

int pc_run(void) {
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "port", "entering game loop\n");
    // Empty body: all work is in pc_step.
    while (hw_running != 0 && pc_step() == 0) {
    }
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "port", "game loop exited\n");
    return 0;
}
