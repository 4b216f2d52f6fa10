// Stand-ins for what host/input_services.h declares, and for the presentation host's settings the
// host input reads: latches kept here, menu and panel calls recorded by name, a settable game
// camera view and follow clamp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace input_test {

struct Latches {
    int up, down, left, right, fire, lmb, lmb_raw, hop, interact, drop, fire_vanilla;
};

struct InputServices {
    Latches latches{};
    int mode = 2;  // gameplay
    uint32_t cop1lc = 0;
    int pause_open = 0;
    int capture = 0;
    std::vector<std::string> calls;  // menu, panel, debug and toast calls in order
    int start_level = 1;
    int view_valid = 1;
    int view_x = 1000;
    int clamp_lo = -1000000, clamp_hi = 1000000;  // what ws_follow_clamp clamps to
    int tolren = 1;
    int widescreen_mode = 0;
    int ffwd = 0;
};

InputServices& services();
void reset_services();

}  // namespace input_test
