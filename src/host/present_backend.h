// The presentation back end: a table of operations with one instance, the SDL
// backend ("sdl"), which owns the window, the renderer and a streaming
// ARGB8888 texture and shows each frame letterboxed with nearest-neighbour
// scaling, or draws a widescreen scene through its texture atlas.
//
// Main thread only: every operation that reaches SDL (init, present,
// present_scene, window, shutdown) refuses to run on any other thread, with a
// warning: init returns -1, window returns null, the others do nothing. So a
// settings refresh on a control-channel worker finds no window to touch.
#pragma once

#include "host/scene.h"
#include "host/widescreen_scene.h"

#include <cstdint>

struct SDL_Renderer;
struct SDL_Window;

// Called after a frame is drawn and before it is shown, with the renderer's logical
// presentation switched off (so in window pixels); restored afterwards.
using present_frame_overlay_fn = void (*)(SDL_Renderer* renderer, SDL_Window* window);

struct present_backend {
    const char* name;
    int (*init)(const char* title, int width, int height);  // 0 or -1
    void (*present)(const std::uint32_t* pixels, int width, int height);
    // Shows the scene over the ARGB frame: lines top up to bottom are the scene's playfield;
    // the overlay rectangles (clipped to the frame) are copied from the ARGB frame on top.
    // A scene the atlas cannot hold is shown as the plain frame.
    void (*present_scene)(const scene* s, int top, int bottom, const std::uint32_t* pixels, int width, int height,
                          const overlay_rect* rects, int count);
    void (*effects)(const fx_frame* fx);  // null in the SDL backend
    SDL_Window* (*window)();              // null before init
    void (*shutdown)();
};

// Always the SDL backend; "vulkan" logs that this build has none.
const present_backend* present_backend_select(const char* name);
const present_backend* present_backend_sdl();

// The command line's --hidden: windows made by later inits are hidden. Any thread.
void present_backend_set_hidden(int flag);
// The SDL window flags init uses: resizable, plus hidden when asked.
std::uint64_t present_window_flags();
// Null switches the callback off. Any thread; takes effect at the next frame.
void present_backend_set_frame_overlay(present_frame_overlay_fn callback);
