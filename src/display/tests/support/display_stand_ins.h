// Stand-ins for what the decoder takes from modules this program does not have yet: the
// presentation host's framebuffer and the widescreen capture's promotion.
#pragma once

#include <cstdint>

#include "display/display_decoder.h"

struct DisplayStandIns {
    static inline uint32_t frame[kDisplayWidth * kDisplayLines];
    static inline int promotions = 0;  // native_ws_promote calls

    static void reset() {
        for (uint32_t& p : frame) p = 0;
        promotions = 0;
    }
    static uint32_t pixel(int x, int y) { return frame[y * kDisplayWidth + x]; }
};
