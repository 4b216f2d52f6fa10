// Quiet stand-ins for what the real presentation host calls in components not built yet, so that
// the run diagnostics run inside real present steps; the fire latches record what they were set to.
#pragma once

#include <string>
#include <vector>

namespace control_test {

struct FireCall {
    const char* latch;  // "fire" or "lmb"
    int down;
    unsigned game_frame;
};

std::vector<FireCall>& fire_calls();

}  // namespace control_test
