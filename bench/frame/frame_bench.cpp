// Headless frame rate of the frame loop: the direct start into gameplay on the synthetic disks,
// then frame steps as fast as they go, with the game thread and the main thread handing the
// turn back and forth once per frame, the real override table and wait idioms, and the frame
// watchdog armed around every frame. The synthetic gameplay code runs about 8,000 guest
// instructions a frame before its frame wait. Both threads are held to one core.
// Run: build/ci/bench/frame/frame_bench [seconds]   (default 3)
#include <sched.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "display/framebuffer.h"
#include "frame/audio_frame.h"
#include "frame/bringup.h"
#include "frame/frame_accounting.h"
#include "frame/frame_loop.h"
#include "host/presentation.h"
#include "images/disk_boot.h"
#include "images/tests/support/synthetic_disks.h"
#include "menus/pause_menu.h"
#include "native/level_catalogue.h"
#include "native/widescreen_capture.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "savestate/savestate.h"
#include "testing/child_process.h"
#include "widescreen/free_camera.h"

// ---- Stand-ins for the components above the frame room -------------------------------------------

int hw_running = 1;
HwPerfAverages g_hw_perf{};
uint32_t* hw_get_framebuffer(void) { return nullptr; }
void native_ws_promote(void) {}

int hw_init(const char*, const char* const*, int) { return 0; }
void hw_fini(void) {}
// A headless present that only counts the frame: what is measured is the loop and the guest.
int hw_present_frame(void) {
    pc_count_presented_frame();
    return 0;
}
int hw_present_paused_frame(void) { return hw_present_frame(); }
uint64_t hw_perf_now_us(void) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
void hw_perf_acc(uint32_t* average, uint64_t start_us) {
    const int64_t sample = static_cast<int64_t>(hw_perf_now_us() - start_us);
    *average = static_cast<uint32_t>(static_cast<int64_t>(*average) + (sample - static_cast<int64_t>(*average)) / 32);
}
void pc_audio_frame(void) {}
int pc_savestate_allowed(const char**) { return 0; }
int pc_savestate(const char*) { return -1; }
int pc_loadstate(const char*) { return -1; }
void pc_pause_tick(void) {}
int pc_pause_active(void) { return 0; }
int pc_pause_open_options(void) { return 0; }
void pc_toast_show(const char*, int) {}
int pc_freecam_paused(void) { return 0; }
void native_wsobj_commit_reset(void) {}
void native_lc_text_set(void) {}

namespace {

constexpr uint32_t kFrameCounter = 0x577A00;  // the synthetic gameplay code counts its frames here
constexpr int kWarmupFrames = 100;
constexpr double kRealTimeFps = 50.0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    cpu_set_t one_core;
    CPU_ZERO(&one_core);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one_core);
    const bool pinned = sched_setaffinity(0, sizeof one_core, &one_core) == 0;

    const test_support::TempDir folder;
    const std::array<std::string, 4> disks = build_synthetic_disks(folder.path());
    const char* paths[4] = {disks[0].c_str(), disks[1].c_str(), disks[2].c_str(), disks[3].c_str()};
    pc_config_load();  // it sets the log level once: quiet after it
    tolvercast_log_configure(TOLVERCAST_LOG_WARNING, nullptr, nullptr);
    if (pc_init_to_gameplay(paths, 4, 1) != 0) {
        std::fprintf(stderr, "frame_bench: bring-up failed\n");
        return 1;
    }
    for (int i = 0; i < kWarmupFrames; ++i) {
        if (pc_step() != 0) {
            std::fprintf(stderr, "frame_bench: the loop stopped during warm-up\n");
            return 1;
        }
    }

    const uint32_t counter_before = guest_get32(g_mem + kFrameCounter);
    const uint64_t insns_before = rt_get_executed_instructions();
    const uint64_t cycles_before = rt_get_guest_cycles();
    uint64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        for (int i = 0; i < 100; ++i) {
            if (pc_step() != 0) {
                std::fprintf(stderr, "frame_bench: the loop stopped\n");
                return 1;
            }
        }
        frames += 100;
        elapsed = seconds_since(start);
    }
    const uint64_t insns = rt_get_executed_instructions() - insns_before;
    const uint64_t cycles = rt_get_guest_cycles() - cycles_before;
    const uint32_t guest_frames = guest_get32(g_mem + kFrameCounter) - counter_before;

    const double fps = static_cast<double>(frames) / elapsed;
    std::printf("frame_bench: %llu headless frames in %.2f s%s\n", static_cast<unsigned long long>(frames), elapsed,
                pinned ? " (one core)" : " (not pinned)");
    std::printf("  frames per second            %12.0f  (%.1fx real time at 50 Hz; goal 1000)\n", fps,
                fps / kRealTimeFps);
    std::printf("  guest instructions per second %12.0f  (%.0f per frame)\n", static_cast<double>(insns) / elapsed,
                static_cast<double>(insns) / static_cast<double>(frames));
    std::printf("  guest cycles per frame        %12.0f\n", static_cast<double>(cycles) / static_cast<double>(frames));
    std::printf("  guest frame counter advanced  %12u  (one per frame: %s)\n", guest_frames,
                guest_frames == frames ? "yes" : "NO");
    pc_fini();
    disk_boot_close();
    return guest_frames == frames ? 0 : 1;
}
