// The decoder's game frame, read back, and a stand-in for the widescreen capture's promotion that
// counts its calls.
#pragma once

#include <algorithm>
#include <cstdint>

#include "display/display_decoder.h"
#include "display/framebuffer.h"

struct DisplayStandIns {
    static inline int promotions = 0;  // native_ws_promote calls

    static void fill(uint32_t argb) { std::fill_n(hw_get_framebuffer(), kDisplayWidth * kDisplayLines, argb); }
    static void reset() {
        fill(0);
        promotions = 0;
    }
    static uint32_t pixel(int x, int y) { return hw_get_framebuffer()[y * kDisplayWidth + x]; }
};
