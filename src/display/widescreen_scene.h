// The widescreen scene builder's reading of the game's camera and level extents. Declared here
// for the decoder's diagnostics; defined with the scene builder.
#pragma once

#include <cstdint>

struct engine_view {
    int valid;            // min_x < max_x and row_stride not 0
    int camera_x;         // signed word at $57FDBA
    int min_x;            // signed word at $57FE8C minus 144
    int max_x;            // signed word at $57FE8E minus 256
    int row_stride;       // tile map row stride
    uint32_t tile_table;  // tile pointer table address
};

// Reads the view from guest memory; returns view->valid.
int engine_view_capture(engine_view* view);

// The scene builder's effects frame (what a presentation backend with effects reads). Kept here
// because the decoder marks it not valid at the start of every decode; the builder fills it.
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
extern fx_frame s_fx;
