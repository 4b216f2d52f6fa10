// What the frame loop calls in the presentation host and through its hooks, as the tests need it.
#include "frame/tests/support/service_standins.h"

#include <chrono>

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

Services& services() {
    static Services s;
    return s;
}

void reset_services() {
    Services& s = services();
    s.hw_init_result = 0;
    s.hw_inits = s.hw_finis = 0;
    s.presents = s.paused_presents = 0;
    s.present_result = 0;
    s.present_counts_frame = true;
    s.on_present = nullptr;
    s.audio_frames = 0;
    s.pause_active = s.freecam_paused = 0;
    s.save_allowed = 1;
    s.save_refusal = nullptr;
    s.save_result = s.load_result = 0;
    s.saves.clear();
    s.loads.clear();
    pc_update_reset();
    pc_toast_show("", 0);
    s.overrides_registered = s.title_loads = s.gameplay_loads = 0;
    pc_level_catalogue_forget();
    hw_running = 1;
    g_hw_perf = HwPerfAverages{};
    // The loop reaches the menu and the savestates through hooks; these are the stand-ins below.
    const FrameLoopHooks hooks{pc_pause_tick, pc_pause_active, pc_savestate_allowed, pc_savestate, pc_loadstate};
    pc_set_frame_loop_hooks(&hooks);
}

}  // namespace frame_test

using frame_test::services;

// ---- Presentation host ----------------------------------------------------------------------------

int hw_running = 1;
HwPerfAverages g_hw_perf{};

int hw_init(const char*, const char* const*, int) {
    ++services().hw_inits;
    return services().hw_init_result;
}

void hw_fini(void) { ++services().hw_finis; }

namespace {
int present(int& counter) {
    ++counter;
    if (services().on_present) services().on_present();
    pc_toast_overlay(services().frame.data());
    if (services().present_counts_frame) pc_count_presented_frame();
    return services().present_result;
}
}  // namespace

int hw_present_frame(void) { return present(services().presents); }

int hw_present_paused_frame(void) { return present(services().paused_presents); }

uint64_t hw_perf_now_us(void) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void hw_perf_acc(uint32_t* average, uint64_t start_us) {
    const int64_t sample = static_cast<int64_t>(hw_perf_now_us() - start_us);
    *average = static_cast<uint32_t>(static_cast<int64_t>(*average) + (sample - static_cast<int64_t>(*average)) / 32);
}

// ---- Audio, menus, free camera, display, trace ---------------

void pc_audio_frame(void) { ++services().audio_frames; }

void pc_pause_tick(void) {}

int pc_pause_active(void) { return services().pause_active; }

int pc_pause_open_options(void) { return 0; }

int pc_freecam_paused(void) { return services().freecam_paused; }

// ---- Display: the presentation host's game frame and the widescreen capture's promotion -----------

void native_ws_promote(void) {}
