// The game's view as its own memory holds it: the camera, the level's extent and the tile map,
// and where a view of any width sits over that level.
#pragma once

#include <cstdint>

// The engine's words the view is read from.
inline constexpr uint32_t kGameCameraX = 0x57FDBA;
inline constexpr uint32_t kGameLevelMinX = 0x57FE8C;
inline constexpr uint32_t kGameLevelMaxX = 0x57FE8E;
inline constexpr uint32_t kGameMapRowStride = 0x57F4C0;
inline constexpr uint32_t kGameTileTable = 0x5A539E;

// The 4:3 view the game itself scrolls: 320 pixels of playfield.
inline constexpr int kGameViewWidth = 320;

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

// Where the view placement and the tile loop start from: the level's extent in whole tiles.
struct ws_level_span {
    int left;          // level x of the span's left edge
    int right;         // level x of its right edge
    int first_column;  // first tile column
    int end_column;    // one past the last tile column
};

ws_level_span ws_span_of(const engine_view& view);

// Left level x of a view `width` wide: centred on a span narrower than the view, else around the
// follow position (the free camera's x when given, else the game camera's), kept inside the span.
int ws_place_view(const engine_view& view, int width, bool freecam, int freecam_x);
