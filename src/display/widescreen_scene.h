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
