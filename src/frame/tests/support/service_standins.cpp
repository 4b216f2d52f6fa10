// What the frame loop calls in the presentation host and through its hooks, as the tests need it.
#include "frame/tests/support/service_standins.h"

#include "frame/flow_asks.h"

#include "app/pc_config.h"
#include "app/update_state.h"
#include "display/framebuffer.h"
#include "frame/audio_frame.h"
#include "frame/frame_accounting.h"
#include "frame/frame_loop.h"
#include "host/presentation.h"
#include "native/level_catalogue.h"
#include "native/overlay_text.h"
#include "native/widescreen_capture.h"
#include "widescreen/free_camera.h"

namespace frame_test {

namespace {

// The present step, as the loop's hook: counted, the test's action run, the toast drawn and a
// presented frame counted as the real one does.
int present(int& counter) {
    ++counter;
    if (services().on_present) services().on_present();
    pc_toast_overlay(services().frame.data());
    if (services().present_counts_frame) pc_count_presented_frame();
    return services().present_result;
}
int present_frame(void) { return present(services().presents); }
int present_paused_frame(void) { return present(services().paused_presents); }

}  // namespace

Services& services() {
    static Services s;
    return s;
}

void reset_services() {
    Services& s = services();
    s.presents = s.paused_presents = 0;
    s.present_result = 0;
    s.present_counts_frame = true;
    s.on_present = nullptr;
    s.audio_frames = 0;
    s.pause_active = 0;
    pc_freecam_reset();
    pc_cfg_set("freecam_pause", nullptr);
    s.save_allowed = 1;
    s.save_present = 1;
    pc_flow_asks_forget();
    s.save_refusal = nullptr;
    s.save_result = s.load_result = 0;
    s.load_refusal = nullptr;
    s.saves.clear();
    s.loads.clear();
    s.served.clear();
    pc_update_reset();
    pc_toast_show("", 0);
    s.overrides_registered = s.title_loads = s.gameplay_loads = 0;
    pc_level_catalogue_forget();
    hw_running = 1;
    g_hw_perf = HwPerfAverages{};
    // The real presentation host, without a window.
    pc_cfg_set("headless", "true");
    // The loop reaches the present step, the menu and the savestates through hooks; these are the
    // stand-ins below.
    const FrameLoopHooks hooks{
        present_frame, present_paused_frame, pc_pause_tick,        pc_pause_active,      pc_savestate_allowed,
        pc_savestate,  pc_loadstate,         pc_loadstate_refusal, pc_savestate_present, [] {}};
    pc_set_frame_loop_hooks(&hooks);
}

}  // namespace frame_test

using frame_test::services;

// ---- Audio, menus, free camera, display, trace ---------------

void pc_audio_frame(void) { ++services().audio_frames; }

void pc_pause_tick(void) {}

int pc_pause_active(void) { return services().pause_active; }

int pc_pause_open_options(void) { return 0; }
