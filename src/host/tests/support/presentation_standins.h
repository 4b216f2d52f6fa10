// Stand-ins for what host/presentation_services.h declares: each records its call in a log so a
// test can check the present step's order, and returns what the test set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host_test {

struct PresentationServices {
    std::vector<std::string> log;
    std::function<void()> on_render;  // runs inside native_render_frame
    uint32_t bgcolor = 0xFF123456;
    int32_t std_left = 6, std_width = 325;
    int freecam_alpha = 0;
    int control_paused = 0;
    int audio_opens = 0, audio_closes = 0, pad_opens = 0, palette_loads = 0;
    uint32_t presented = 0, game = 0;
    uint32_t captured_frame = ~0u, script_frame = ~0u;
};

PresentationServices& services();
void reset_services();

}  // namespace host_test
