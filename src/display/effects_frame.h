// The scene builder's effects frame (what a presentation backend with effects reads). Kept here
// because the decoder marks it not valid at the start of every decode; the builder fills it.
#pragma once

#include <cstdint>

struct fx_frame {
    int32_t valid;
    int32_t width;   // output width
    int32_t height;  // 282
    int32_t band_top;
    int32_t band_bottom;
    int32_t player_x;     // player screen x, -1 when unknown
    int32_t player_line;  // -1 when unknown
    int32_t flags;        // bit 0 fx_ambient, bit 1 fx_shadow
};
extern fx_frame g_fx;
