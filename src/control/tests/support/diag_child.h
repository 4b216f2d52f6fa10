// The run diagnostics read their settings once per process, so each case runs in a forked child:
// a fresh runtime, the case's settings, the real presentation host without a window over the real
// decoder and diagnostics, and every
// log line written to standard output as "category: message" for the parent to read.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "control/run_diagnostics.h"
#include "display/display_decoder.h"
#include "display/framebuffer.h"
#include "frame/frame_accounting.h"
#include "host/presentation.h"
#include "machine/blitter.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "runtime/rt.h"
#include "testing/child_process.h"

namespace control_test {

using Settings = std::vector<std::pair<const char*, std::string>>;

inline void print_line(void*, int, const char* category, const char* message) {
    std::string text(message);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::printf("%s: %s\n", category, text.c_str());
}

// What the present step runs in these tests: the real decoder, frame accounting and run
// diagnostics; no scene, overlays, input or control channel.
inline void install_frame_services(void) {
    HwFrameServices s = hw_quiet_frame_services();
    s.game_frame = hw_get_framebuffer;
    s.render_frame = native_render_frame;
    s.scanline_bgcolor = native_scanline_bgcolor;
    s.std_display_window = native_std_display_window;
    s.blit_capture_reset = hw_blit_capture_reset;
    s.count_presented_frame = pc_count_presented_frame;
    s.count_skipped_frame = pc_count_skipped_frame;
    s.presented_frame_num = pc_presented_frame_num;
    s.game_frame_num = pc_game_frame_num;
    s.testrun_capture = hw_testrun_capture;
    s.note_frame_phase = pc_note_frame_phase;
    s.note_state_dump = pc_note_state_dump;
    s.note_frame_signature = pc_note_frame_signature;
    s.lockstep_frame = pc_lockstep_frame;
    s.testrun_script = hw_testrun_script;
    hw_set_frame_services(&s);
}

// In the child: 0 when the host started, else 1.
inline int start_host(const Settings& settings) {
    install_frame_services();
    rt_fini();
    if (rt_init() != 0) return 1;
    g_chip = g_mem;
    std::memset(&g_state, 0, sizeof g_state);
    hw_set_host_hooks(nullptr);
    pc_cfg_set("headless", "true");
    for (const auto& [key, value] : settings) pc_cfg_set(key, value.c_str());
    if (hw_init("run diagnostics", nullptr, 0) != 0) return 1;
    hw_running = 1;
    hw_set_no_pace(1);
    tolvercast_log_configure(TOLVERCAST_LOG_DEBUG, print_line, nullptr);
    return 0;
}

// Lines of the child's output that start with the prefix.
inline std::vector<std::string> lines_with(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
        at = end + 1;
    }
    return found;
}

}  // namespace control_test
