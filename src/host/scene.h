// The widescreen scene: indexed-pixel quads with one 32-colour palette row per
// output line, filled each frame by the widescreen renderer and either
// composited into an ARGB frame here or drawn through an SDL texture atlas
// (host/scene_sdl.h). Nothing in this file touches SDL.
//
// Pixel value 255 is transparent; any other value's low 5 bits pick a colour
// of the palette row of the pixel's own output line. Lines outside 0-511 use
// row 0, in every compositor.
#pragma once

#include <cstdint>
#include <memory>

constexpr int kSceneMaxQuads = 8192;
constexpr std::uint64_t kSceneArenaBytes = 8u << 20;  // 8 MiB
constexpr int kScenePaletteRows = 512;
constexpr int kScenePaletteColours = 32;
constexpr std::uint8_t kSceneTransparent = 255;

struct scene_quad {
    std::int32_t x, y, width, height;
    const std::uint8_t* pixels;
    std::int32_t stride;  // bytes from one row of pixels to the next
    std::uint8_t screen;  // 0 world space, 1 screen space
    std::uint8_t layer;   // the scene's layer when a world quad was added
};

struct scene {
    scene_quad quads[kSceneMaxQuads];
    std::int32_t count = 0;

    std::unique_ptr<std::uint8_t[]> arena;  // allocated by the first scene_reset
    std::uint32_t arena_used = 0;

    std::uint32_t pal[kScenePaletteRows][kScenePaletteColours] = {};

    // World quads are drawn at x - view_left, clipped to the tile span (all in world pixels).
    std::int32_t view_left = 0, tile_span_left = 0, tile_span_right = 0;
    std::uint8_t layer = 0;

    // Requests dropped since the scene was made: arena requests that did not fit (or came
    // before the arena existed), and quads refused for a full table or null pixels.
    std::uint64_t arena_refused = 0;
    std::uint64_t quads_dropped = 0;
};

// count, arena use and layer to 0; allocates the arena the first time.
void scene_reset(scene* s);
// n bytes rounded up to a multiple of 4, or null (counted in arena_refused) when there is
// no arena or the arena would pass 8 MiB. n is 64-bit so that a caller's width x height,
// computed in 64 bits, reaches this test whole instead of wrapped.
std::uint8_t* scene_alloc_idx(scene* s, std::uint64_t n);
// Append a world quad (with the current layer) or a screen-space quad; dropped (counted in
// quads_dropped) when pixels is null or the table is full.
void scene_add_quad(scene* s, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    const std::uint8_t* pixels, std::int32_t stride);
void scene_add_quad_screen(scene* s, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           const std::uint8_t* pixels, std::int32_t stride);
// Copies n palette rows (at most 512; n below 1 copies none).
void scene_set_pal_rows(scene* s, const std::uint32_t (*rows)[kScenePaletteColours], int n);

// The palette row for an output line: row 0 outside 0-511.
inline const std::uint32_t* scene_pal_row(const scene* s, std::int64_t line) {
    return s->pal[(line >= 0 && line < kScenePaletteRows) ? line : 0];
}

// Software compositors, into an ARGB frame of width x height (row stride width). World
// quads land at their own x and y (no view offset, no tile-span clip) on lines max(y0, 0)
// up to min(height, y1); screen-space quads on lines 0 up to height. Later quads win.
void scene_composite_argb(const scene* s, std::uint32_t* pixels, int width, int height, int y0, int y1);
void scene_composite_screen_argb(const scene* s, std::uint32_t* pixels, int width, int height);

// Atlas layout for the SDL path: shelves 1024 wide in quad order, 2048 tall in all.
constexpr int kSceneAtlasWidth = 1024;
constexpr int kSceneAtlasHeight = 2048;

struct scene_atlas_slot {
    std::int32_t x, y;
    std::uint8_t placed;  // 0 for a quad of zero or negative size
};

// Places every quad of the scene (slots has room for s->count); 0 with *used_height the
// lowest bottom, or -1 when a quad is wider than the atlas or would pass its bottom.
int scene_atlas_pack(const scene* s, scene_atlas_slot* slots, int* used_height);

// One background band: lines y up to y + height filled with an RGB colour.
struct scene_band {
    std::int32_t y, height;
    std::uint32_t rgb;  // $00RRGGBB
};

// The background bands of lines top up to bottom (clamped to 0-height): each run of lines
// whose palette colour 0 has the same RGB, black runs left out. out needs room for
// bottom - top bands; returns the number written.
int scene_background_bands(const scene* s, int top, int bottom, int height, scene_band* out);

// An overlay rectangle of the output frame that a scene present copies from the ARGB frame.
struct overlay_rect {
    std::int32_t x, y, width, height;
};

// The part of r inside a width x height frame; 1 with *out set when that is not empty, else 0.
int overlay_rect_clip(const overlay_rect& r, int width, int height, overlay_rect* out);
