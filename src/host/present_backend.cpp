/*
 * Implements the SDL presentation backend. The window, renderer, frame texture and scene cache are
 * file statics used only on the main thread. sdl_init builds them in order (window, renderer,
 * nearest scaling, texture) and tears everything down if any step fails. sdl_present uploads each
 * ARGB frame and draws it letterboxed. sdl_present_scene draws the widescreen scene through the
 * cache and falls back to the plain frame when it cannot. The hidden flag and overlay callback are
 * atomics, so any thread can set them and the main thread reads them at the next init or frame.
 */
#include "host/present_backend.h"

#include "app/game_log.h"
#include "host/scene_sdl.h"
#include "host/sdl_main_thread.h"
#include "host/window_fit.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

// Atomic because any thread may set these; the main thread reads them only when it creates a
// window or draws a frame.
std::atomic<bool> s_hidden{false};
std::atomic<present_frame_overlay_fn> s_frame_overlay{nullptr};

// Touched on the main thread only.
SDL_Window* s_window = nullptr;
SDL_Renderer* s_renderer = nullptr;
SDL_Texture* s_texture = nullptr;
// Zero whenever no texture exists, so ensure_texture's size match cannot succeed on a stale
// texture.
int s_texture_width = 0;
int s_texture_height = 0;
// Holds the scene drawing state, including the frame texture that overlay rectangles are copied
// into; freed at shutdown.
scene_sdl_cache s_cache;

// Declared ahead because sdl_init calls it to undo a half-finished init.
void sdl_shutdown();

// The frame texture at this size, with the logical presentation to match.
bool ensure_texture(int width, int height) {
    // The texture is rebuilt only when the frame size changes; an equal size is reused as is.
    if (s_texture != nullptr && s_texture_width == width && s_texture_height == height) return true;
    if (s_texture != nullptr) SDL_DestroyTexture(s_texture);
    // Cleared before creation, so a failed create leaves no size match and the next frame tries
    // again.
    s_texture_width = s_texture_height = 0;
    s_texture = SDL_CreateTexture(s_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (s_texture == nullptr) return false;
    // The frame is the whole picture: its alpha plays no part.
    SDL_SetTextureBlendMode(s_texture, SDL_BLENDMODE_NONE);
    s_texture_width = width;
    s_texture_height = height;
    // Renderer coordinates become frame pixels, scaled to the window with bars around; the overlay
    // callback has to undo this.
    SDL_SetRenderLogicalPresentation(s_renderer, width, height, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    return true;
}

void clear_black() {
    SDL_SetRenderDrawBlendMode(s_renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(s_renderer, 0, 0, 0, 255);
    SDL_RenderClear(s_renderer);
}

void run_frame_overlay() {
    const present_frame_overlay_fn overlay = s_frame_overlay.load();
    if (overlay == nullptr) return;
    int w = 0, h = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    // The current logical presentation is saved, switched off so the callback draws in window
    // pixels, then restored for the next frame.
    SDL_GetRenderLogicalPresentation(s_renderer, &w, &h, &mode);
    SDL_SetRenderLogicalPresentation(s_renderer, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    overlay(s_renderer, s_window);
    SDL_SetRenderLogicalPresentation(s_renderer, w, h, mode);
}

bool frame_ok(const std::uint32_t* pixels, int width, int height) {
    // A null renderer fails the check, so presenting before init, or after shutdown, does nothing.
    return s_renderer != nullptr && pixels != nullptr && width > 0 && height > 0;
}

// The frame at the largest whole scale that fits the display, inside its usable area; twice the frame, centred,
// where SDL knows no such area.
SDL_Window* create_window(const char* title, int width, int height) {
    WindowFit fit;
    // When no usable area is known, the window is centred at twice the frame, for example 640x400
    // for a 320x200 frame.
    if (!window_fit_new(width, height, &fit)) {
        fit.window = {static_cast<int>(SDL_WINDOWPOS_CENTERED), static_cast<int>(SDL_WINDOWPOS_CENTERED), width * 2,
                      height * 2};
    }
    const SDL_PropertiesID props = SDL_CreateProperties();
    // A failed property set yields a null window, which sdl_init reports as a window failure.
    if (props == 0) return nullptr;
    SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, title);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_X_NUMBER, fit.window.x);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_Y_NUMBER, fit.window.y);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, fit.window.w);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, fit.window.h);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_FLAGS_NUMBER, static_cast<Sint64>(present_window_flags()));
    SDL_Window* window = SDL_CreateWindowWithProperties(props);
    SDL_DestroyProperties(props);
    return window;
}

int sdl_init(const char* title, int width, int height) {
    if (!sdl_main_thread_or_refuse("present init")) return -1;
    if (width <= 0 || height <= 0) return -1;
    // Calling init again replaces the existing window rather than leaking it.
    if (s_window != nullptr) sdl_shutdown();

    s_window = create_window(title != nullptr ? title : "", width, height);
    if (s_window == nullptr) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "render", "cannot create the window: %s", SDL_GetError());
        return -1;
    }
    s_renderer = SDL_CreateRenderer(s_window, nullptr);
    if (s_renderer == nullptr) {
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "render", "no default renderer (%s); trying software",
                             SDL_GetError());
        // The software renderer is a fallback so that a machine with no working accelerated
        // renderer still gets a picture.
        s_renderer = SDL_CreateRenderer(s_window, "software");
    }
    if (s_renderer == nullptr) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "render", "cannot create a renderer: %s", SDL_GetError());
        sdl_shutdown();
        return -1;
    }
    // The default mode applies to textures created afterwards, so it is set before ensure_texture
    // makes the frame texture.
    if (!SDL_SetDefaultTextureScaleMode(s_renderer, SDL_SCALEMODE_NEAREST)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "render", "cannot configure SDL nearest texture scaling: %s",
                             SDL_GetError());
        sdl_shutdown();
        return -1;
    }
    if (!ensure_texture(width, height)) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "render", "cannot create the frame texture: %s", SDL_GetError());
        sdl_shutdown();
        return -1;
    }
    return 0;
}

void sdl_present(const std::uint32_t* pixels, int width, int height) {
    if (!sdl_main_thread_or_refuse("present")) return;
    if (!frame_ok(pixels, width, height) || !ensure_texture(width, height)) return;
    // The pitch is in bytes, at four per ARGB8888 pixel.
    SDL_UpdateTexture(s_texture, nullptr, pixels, width * 4);
    // Clearing to black keeps the letterbox bars black instead of showing stale contents.
    clear_black();
    SDL_RenderTexture(s_renderer, s_texture, nullptr, nullptr);
    run_frame_overlay();
    SDL_RenderPresent(s_renderer);
}

void sdl_present_scene(const scene* s, int top, int bottom, const std::uint32_t* pixels, int width, int height,
                       const overlay_rect* rects, int count) {
    if (!sdl_main_thread_or_refuse("present_scene")) return;
    if (!frame_ok(pixels, width, height) || !ensure_texture(width, height)) return;
    clear_black();
    // A null scene or a failed scene draw falls back to the plain letterboxed frame; that path
    // clears the screen again.
    if (s == nullptr || scene_draw_sdl_window(s_renderer, s, top, bottom, pixels, width, height, &s_cache) != 0) {
        sdl_present(pixels, width, height);
        return;
    }
    for (int i = 0; rects != nullptr && i < count; ++i) {
        overlay_rect r{};
        if (!overlay_rect_clip(rects[i], width, height, &r)) continue;
        const SDL_Rect area{r.x, r.y, r.width, r.height};
        // The source starts at the rectangle's first pixel: a rect at (10, 5) in a 320-wide frame
        // starts at 5 x 320 + 10 = 1610.
        const std::uint32_t* from = pixels + static_cast<std::ptrdiff_t>(r.y) * width + r.x;
        if (!SDL_UpdateTexture(s_cache.frame, &area, from, width * 4)) continue;
        const SDL_FRect place{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                              static_cast<float>(r.height)};
        // Source and destination are the same rectangle, so each overlay area lands exactly where
        // it sits in the frame.
        SDL_RenderTexture(s_renderer, s_cache.frame, &place, &place);
    }
    run_frame_overlay();
    SDL_RenderPresent(s_renderer);
}

SDL_Window* sdl_window() {
    if (!sdl_main_thread_or_refuse("window")) return nullptr;
    return s_window;
}

// Every handle is reset to null, so repeated calls are harmless and a later init starts from
// scratch.
void sdl_shutdown() {
    if (!sdl_main_thread_or_refuse("present shutdown")) return;
    scene_sdl_cache_free(&s_cache);
    if (s_texture != nullptr) SDL_DestroyTexture(s_texture);
    if (s_renderer != nullptr) SDL_DestroyRenderer(s_renderer);
    if (s_window != nullptr) SDL_DestroyWindow(s_window);
    s_texture = nullptr;
    s_renderer = nullptr;
    s_window = nullptr;
    s_texture_width = s_texture_height = 0;
}

const present_backend SDL_BACKEND = {
    "sdl", sdl_init, sdl_present, sdl_present_scene, nullptr, sdl_window, sdl_shutdown,
};

}  // namespace

const present_backend* present_backend_select(const char* name) {
    // Any name selects SDL; only "vulkan" gets a warning first.
    if (name != nullptr && std::strcmp(name, "vulkan") == 0) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "render", "built without Vulkan support; using SDL");
    }
    return &SDL_BACKEND;
}

const present_backend* present_backend_sdl() { return &SDL_BACKEND; }

void present_backend_set_hidden(int flag) { s_hidden.store(flag != 0); }

std::uint64_t present_window_flags() {
    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE;
    // Read only when a window is created, so changing the flag has no effect on a window that
    // already exists.
    if (s_hidden.load()) flags |= SDL_WINDOW_HIDDEN;
    return flags;
}

void present_backend_set_frame_overlay(present_frame_overlay_fn callback) { s_frame_overlay.store(callback); }
