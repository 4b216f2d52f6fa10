// A recording set of the presentation host's frame services: each records its call in a log so a
// test can check the present step's order, and returns what the test set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host_test {

struct PresentationServices {
    std::vector<std::string> log;
    std::function<void()> on_render;  // runs inside render_frame
    uint32_t bgcolor = 0xFF123456;
    int32_t std_left = 6, std_width = 325;
    int freecam_alpha = 0;
    int control_paused = 0;
    int palette_loads = 0;
    uint32_t presented = 0, game = 0;
    uint32_t captured_frame = ~0u, script_frame = ~0u;
};

PresentationServices& services();
// Clears what was recorded and installs the recording services in the presentation host.
void reset_services();
// The game frame the recording render draws into (352 x 282).
uint32_t* game_frame();

}  // namespace host_test
