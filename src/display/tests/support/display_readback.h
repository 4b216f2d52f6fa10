// The decoder's game frame, read back, and the widescreen capture's promotions counted through
// the real promotion: each one ages a banner that never ends by one frame.
#pragma once

#include <algorithm>
#include <cstdint>

#include "display/display_decoder.h"
#include "display/framebuffer.h"
#include "native/widescreen_capture.h"

struct DisplayReadback {
    static constexpr int kBannerFrames = 1 << 20;

    // native_ws_promote calls since the reset.
    static int promotions() { return kBannerFrames - g_banner_ttl; }
    static void fill(uint32_t argb) { std::fill_n(hw_get_framebuffer(), kDisplayWidth * kDisplayLines, argb); }
    static void reset() {
        fill(0);
        g_banner_active = 1;
        g_banner_fresh = 0;
        g_banner_objwalk_at = g_diag_objwalk;
        g_banner_ttl = kBannerFrames;
    }
    static uint32_t pixel(int x, int y) { return hw_get_framebuffer()[y * kDisplayWidth + x]; }
};
