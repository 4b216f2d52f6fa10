// Drawing a widescreen scene with an SDL renderer: every quad packed into one
// 1024 x 2048 atlas texture per frame, the playfield background as runs of
// equal lines, and the frame's HUD bands from the ARGB frame.
//
// Main thread only, like every SDL renderer call: each function here returns
// -1 (or does nothing) when called from another thread.
#pragma once

#include "host/scene.h"

#include <cstdint>

struct SDL_Renderer;
struct SDL_Texture;

// What scene_draw_sdl_window keeps between frames for one renderer.
struct scene_sdl_cache {
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* atlas = nullptr;  // 1024 x 2048 ARGB8888, streaming, alpha blending
    SDL_Texture* frame = nullptr;  // output width x height ARGB8888, streaming, no blending
    int frame_width = 0;
    int frame_height = 0;
    scene_atlas_slot slots[kSceneMaxQuads];
};

// Draws the scene into the renderer's current target, in its coordinates: black, the
// background bands over lines top up to bottom, the frame's rows above top and from bottom
// down taken 1:1 from pixels (width x height ARGB), the world quads at x - view_left clipped
// to the tile span and the band, then the screen-space quads. 0, or -1 when a quad does not
// fit the atlas or a texture or draw call fails (the target then holds a partial frame).
int scene_draw_sdl_window(SDL_Renderer* renderer, const scene* s, int top, int bottom, const std::uint32_t* pixels,
                          int width, int height, scene_sdl_cache* cache);
// Destroys the cache's textures and clears it.
void scene_sdl_cache_free(scene_sdl_cache* cache);

// Draws the world quads at their own x and y, each through a texture of its own, clipped to
// lines y0 up to y1: the SDL twin of scene_composite_argb. 0 or -1.
int scene_draw_sdl(SDL_Renderer* renderer, const scene* s, int y0, int y1);

// Self-tests: draw the scene with SDL and with the software compositor and return the number
// of pixels (of width x height) whose RGB differs, the largest channel difference in
// *max_diff (may be null), or -1 on failure. With a null renderer they draw into a software
// renderer on a memory surface; otherwise into the given renderer's output (at least width x
// height), with its logical presentation off for the draw and read back with
// SDL_RenderReadPixels before anything is shown.
//   scene_sdl_selftest: scene_draw_sdl over black against scene_composite_argb, lines y0-y1.
//   scene_sdl_window_selftest: scene_draw_sdl_window against the frame with its band filled
//   by line colour 0, the world quads shifted by view_left and cut to the tile span, and the
//   screen-space quads on top.
int scene_sdl_selftest(SDL_Renderer* renderer, const scene* s, int width, int height, int y0, int y1, int* max_diff);
int scene_sdl_window_selftest(SDL_Renderer* renderer, const scene* s, int top, int bottom, const std::uint32_t* pixels,
                              int width, int height, int* max_diff);
