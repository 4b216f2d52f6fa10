// A widescreen-like scene and frame for the SDL tests, a plain per-pixel
// picture of what the SDL scene present must show, and the window read-back
// taken through the backend's frame-overlay callback.
#pragma once

#include "host/scene.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace scene_sample {

constexpr int kWidth = 352;
constexpr int kHeight = 282;
constexpr int kTop = 40;
constexpr int kBottom = 232;

// A frame whose every pixel tells its place.
inline std::vector<std::uint32_t> frame(int width = kWidth, int height = kHeight) {
    std::vector<std::uint32_t> f(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            f[static_cast<std::size_t>(y) * width + x] =
                0xFF000000u | ((x & 0xFF) << 16) | ((y & 0xFF) << 8) | (((x >> 8) * 64 + (x + y) * 3) & 0xFF);
        }
    }
    return f;
}

// Palette rows: colour 0 in runs (one black run), colours 1-31 distinct per line, every
// colour with a stray alpha byte that must not show.
inline void fill_palette(scene* s) {
    for (int line = 0; line < kScenePaletteRows; ++line) {
        std::uint32_t back = line < 60 ? 0x203040u : line < 90 ? 0u : line < 150 ? 0x506070u : 0x100000u * (line / 10);
        s->pal[line][0] = 0x34000000u | (back & 0xFFFFFFu);
        for (int v = 1; v < kScenePaletteColours; ++v) {
            s->pal[line][v] = 0x34000000u | (((line * 5 + v * 37) & 0xFF) << 16) | (((v * 8) & 0xFF) << 8) |
                              ((line ^ (v * 11)) & 0xFF);
        }
    }
}

inline std::uint8_t* quad_pixels(scene* s, int w, int h, int seed) {
    std::uint8_t* px = scene_alloc_idx(s, static_cast<std::uint64_t>(w) * h);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const bool hole = (r * c + seed) % 11 == 0;
            px[r * w + c] = hole ? kSceneTransparent : static_cast<std::uint8_t>((seed * 7 + r * 3 + c) % 34);
        }
    }
    return px;
}

// Tiles over the band and past it, objects across its edges and the view's, screen quads
// across the frame's top and bottom; a view 100 pixels into the world with a tile span
// that leaves 10 columns uncovered on the left and 30 on the right.
inline std::unique_ptr<scene> make(int width = kWidth) {
    auto s = std::make_unique<scene>();
    scene_reset(s.get());
    fill_palette(s.get());
    s->view_left = 100;
    s->tile_span_left = 110;
    s->tile_span_right = 100 + width - 30;
    int seed = 0;
    for (int row = 0; row < 13; ++row) {
        for (int col = 0; col * 16 < width + 32; ++col) {
            scene_add_quad(s.get(), 96 + 16 * col, kTop + 16 * row, 16, 16, quad_pixels(s.get(), 16, 16, ++seed), 16);
        }
    }
    struct Box {
        int x, y, w, h;
    };
    s->layer = 1;
    for (const Box b : {Box{90, 30, 40, 30}, Box{150, 100, 64, 48}, Box{160, 110, 32, 32}, Box{width + 60, 200, 50, 50},
                        Box{200, 220, 24, 30}}) {
        scene_add_quad(s.get(), b.x, b.y, b.w, b.h, quad_pixels(s.get(), b.w, b.h, ++seed), b.w);
    }
    scene_add_quad_screen(s.get(), (width - 240) / 2, 20, 240, 43, quad_pixels(s.get(), 240, 43, ++seed), 240);
    scene_add_quad_screen(s.get(), -10, kHeight - 12, 60, 20, quad_pixels(s.get(), 60, 20, ++seed), 60);
    return s;
}

// Overlay rectangles inside, across and outside the edges of a 352 x 282 frame.
inline std::vector<overlay_rect> edge_rects() {
    return {
        {100, 100, 40, 20},                  // inside
        {-20, -10, 60, 70},                  // across the top left corner
        {330, 270, 100, 50},                 // across the bottom right corner
        {-50, 150, 10, 10},                  // left of the frame
        {400, 10, 10, 10},                   // right of it
        {10, 300, 10, 10},                   // below it
        {20, 20, 0, 10},                     // empty
        {30, 30, 10, -5},                    // negative
        {200, 120, 0x7FFFFFFF, 0x7FFFFFFF},  // an end past 2^31
    };
}

// What the SDL scene present shows, pixel by pixel.
inline std::vector<std::uint32_t> expected(const scene* s, int top, int bottom, const std::vector<std::uint32_t>& f,
                                           int width, int height, const std::vector<overlay_rect>& rects = {}) {
    auto row = [&](std::int64_t line) { return s->pal[line >= 0 && line < kScenePaletteRows ? line : 0]; };
    std::vector<std::uint32_t> want(f);
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, top, height);
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < width; ++x) want[static_cast<std::size_t>(y) * width + x] = row(y)[0] | 0xFF000000u;
    }
    const std::int64_t clip_left = std::max<std::int64_t>(0, std::int64_t{s->tile_span_left} - s->view_left);
    const std::int64_t clip_right = std::min<std::int64_t>(width, std::int64_t{s->tile_span_right} - s->view_left);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < s->count; ++i) {
            const scene_quad& q = s->quads[i];
            if (q.screen != pass) continue;
            for (std::int64_t r = 0; r < q.height; ++r) {
                for (std::int64_t c = 0; c < q.width; ++c) {
                    const std::int64_t x = q.x + c - (pass == 0 ? s->view_left : 0), y = q.y + r;
                    const bool inside = pass == 0 ? (y >= top && y < bottom && x >= clip_left && x < clip_right)
                                                  : (y >= 0 && y < height && x >= 0 && x < width);
                    const std::uint8_t v = q.pixels[r * q.stride + c];
                    if (inside && v != kSceneTransparent) want[y * width + x] = row(y)[v & 31] | 0xFF000000u;
                }
            }
        }
    }
    for (const overlay_rect& r : rects) {
        for (std::int64_t y = std::max(r.y, 0); y < std::min<std::int64_t>(std::int64_t{r.y} + r.height, height); ++y) {
            for (std::int64_t x = std::max(r.x, 0); x < std::min<std::int64_t>(std::int64_t{r.x} + r.width, width);
                 ++x) {
                want[y * width + x] = f[y * width + x];
            }
        }
    }
    return want;
}

// The window as the frame-overlay callback last saw it, as ARGB words.
struct Readback {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    int calls = 0;
    SDL_RendererLogicalPresentation mode_during = SDL_LOGICAL_PRESENTATION_LETTERBOX;
};

inline Readback g_readback;

inline void capture_window(SDL_Renderer* renderer, SDL_Window*) {
    ++g_readback.calls;
    int lw = 0, lh = 0;
    SDL_GetRenderLogicalPresentation(renderer, &lw, &lh, &g_readback.mode_during);
    SDL_Surface* read = SDL_RenderReadPixels(renderer, nullptr);
    if (read == nullptr) return;
    SDL_Surface* argb = SDL_ConvertSurface(read, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(read);
    if (argb == nullptr) return;
    g_readback.width = argb->w;
    g_readback.height = argb->h;
    g_readback.pixels.assign(static_cast<std::size_t>(argb->w) * argb->h, 0);
    for (int y = 0; y < argb->h; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) +
                                                                 static_cast<std::ptrdiff_t>(y) * argb->pitch);
        std::copy_n(src, argb->w, g_readback.pixels.begin() + static_cast<std::ptrdiff_t>(y) * argb->w);
    }
    SDL_DestroySurface(argb);
}

// Window pixels whose RGB is not the frame scaled by `scale` at (left, top) in a black field.
inline int letterbox_mismatches(const Readback& got, const std::vector<std::uint32_t>& want, int width, int height,
                                int scale, int left, int top) {
    int bad = 0;
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.width; ++x) {
            const int fx = x - left, fy = y - top;
            const bool inside = fx >= 0 && fy >= 0 && fx < width * scale && fy < height * scale;
            const std::uint32_t expect =
                inside ? want[static_cast<std::size_t>(fy / scale) * width + fx / scale] : 0xFF000000u;
            bad += ((got.pixels[static_cast<std::size_t>(y) * got.width + x] ^ expect) & 0xFFFFFFu) != 0;
        }
    }
    return bad;
}

}  // namespace scene_sample
