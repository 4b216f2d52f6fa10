/*
 * Draws the widescreen scene with SDL's renderer, refusing any thread but the main one.
 * scene_draw_sdl_window is the per-frame path. It keeps an atlas texture and a frame texture
 * cached per renderer and packs every quad into the atlas, converting indexed pixels through each
 * line's palette row. It then clears to black, fills the background bands and copies the rows
 * above top and below bottom from the ARGB frame. World quads follow, shifted by the view and
 * clipped to the tile span and band, and screen quads come last. scene_draw_sdl instead draws
 * world quads with one short-lived texture each. The two self-tests draw through these paths and
 * count pixel differences against a picture built with scene.h's software compositors.
 */
#include "host/scene_sdl.h"

#include "host/sdl_main_thread.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Transparent pixels become alpha 0, so the atlas's blend mode lets the background show through.
// Every other index is drawn opaque.
std::uint32_t atlas_pixel(const std::uint32_t* pal, std::uint8_t v) {
    return v == kSceneTransparent ? 0u : (pal[v & 31] | 0xFF000000u);
}

// Creates streaming ARGB textures that are locked and refilled as needed. Nearest scaling keeps
// pixels hard-edged. If either setting fails, the texture is destroyed and null is returned, so
// callers handle a single failure case.
SDL_Texture* make_texture(SDL_Renderer* renderer, int width, int height, SDL_BlendMode blend) {
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (t == nullptr) return nullptr;
    if (!SDL_SetTextureBlendMode(t, blend) || !SDL_SetTextureScaleMode(t, SDL_SCALEMODE_NEAREST)) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

// Quad rows converted to ARGB: 255 transparent black, any other value its line's colour.
void convert_rows(const scene* s, const scene_quad& q, std::uint8_t* dst, int pitch) {
    for (std::int32_t r = 0; r < q.height; ++r) {
        std::uint32_t* out = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(r) * pitch);
        // A quad without pixels becomes fully transparent rows rather than being skipped.
        if (q.pixels == nullptr) {
            std::fill_n(out, q.width, 0u);
            continue;
        }
        // The palette row is chosen by the output line q.y + r, computed in 64 bits, the same rule
        // the software compositor uses.
        const std::uint32_t* pal = scene_pal_row(s, static_cast<std::int64_t>(q.y) + r);
        const std::uint8_t* src = q.pixels + static_cast<std::ptrdiff_t>(r) * q.stride;
        for (std::int32_t c = 0; c < q.width; ++c) out[c] = atlas_pixel(pal, src[c]);
    }
}

SDL_FRect frect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return SDL_FRect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
}

// Uploads only rows y0 up to y1 of the frame texture and draws them at the same place. The texture
// is the output's size, so the source and destination rects are equal. An empty range succeeds
// without calling SDL.
bool draw_frame_rows(SDL_Renderer* renderer, SDL_Texture* frame, const std::uint32_t* pixels, int width, int y0,
                     int y1) {
    if (y1 <= y0) return true;
    const SDL_Rect r{0, y0, width, y1 - y0};
    if (!SDL_UpdateTexture(frame, &r, pixels + static_cast<std::ptrdiff_t>(y0) * width, width * 4)) return false;
    const SDL_FRect f = frect(0, y0, width, y1 - y0);
    return SDL_RenderTexture(renderer, frame, &f, &f);
}

// Where a self-test draws: a software renderer on a surface of its own, or the caller's
// renderer with its logical presentation off until close.
class SelftestTarget {
public:
    // With no renderer, a software renderer is built on a private surface, and this object owns
    // and destroys both. With the caller's renderer, its logical presentation is saved and
    // switched off so drawing lands in output pixels. ok then also needs the output to be at least
    // width x height. restore_ is set only when switching off succeeded, so only a change this
    // object made is undone.
    SelftestTarget(SDL_Renderer* renderer, int width, int height)
        : renderer_(renderer), width_(width), height_(height) {
        if (renderer_ == nullptr) {
            surface_ = SDL_CreateSurface(width, height, SDL_PIXELFORMAT_ARGB8888);
            if (surface_ == nullptr) return;
            renderer_ = SDL_CreateSoftwareRenderer(surface_);
            owned_ = renderer_ != nullptr;
            ok_ = owned_ && SDL_SetDefaultTextureScaleMode(renderer_, SDL_SCALEMODE_NEAREST);
            return;
        }
        if (!SDL_GetRenderLogicalPresentation(renderer_, &logical_w_, &logical_h_, &logical_mode_)) return;
        restore_ = SDL_SetRenderLogicalPresentation(renderer_, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
        int w = 0, h = 0;
        ok_ = restore_ && SDL_GetCurrentRenderOutputSize(renderer_, &w, &h) && w >= width && h >= height;
    }
    // The caller's logical presentation is restored first. An owned renderer is destroyed before
    // the surface it draws on.
    ~SelftestTarget() {
        if (restore_) SDL_SetRenderLogicalPresentation(renderer_, logical_w_, logical_h_, logical_mode_);
        if (owned_) SDL_DestroyRenderer(renderer_);
        if (surface_ != nullptr) SDL_DestroySurface(surface_);
    }
    SelftestTarget(const SelftestTarget&) = delete;
    SelftestTarget& operator=(const SelftestTarget&) = delete;

    bool ok() const { return ok_; }
    SDL_Renderer* renderer() const { return renderer_; }

    // Pixels of the drawn area against want (ARGB, RGB compared): differing pixels, or -1.
    int compare(const std::vector<std::uint32_t>& want, int* max_diff) const {
        const SDL_Rect area{0, 0, width_, height_};
        // Only the compared area is read back. It is converted to ARGB8888 so the loop can read
        // 32-bit pixels whatever format the read returns.
        SDL_Surface* read = SDL_RenderReadPixels(renderer_, &area);
        if (read == nullptr) return -1;
        SDL_Surface* argb = SDL_ConvertSurface(read, SDL_PIXELFORMAT_ARGB8888);
        SDL_DestroySurface(read);
        if (argb == nullptr) return -1;
        int differing = 0, largest = 0;
        for (int y = 0; y < height_; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) +
                                                                     static_cast<std::ptrdiff_t>(y) * argb->pitch);
            for (int x = 0; x < width_; ++x) {
                const std::uint32_t got = row[x], exp = want[static_cast<std::size_t>(y) * width_ + x];
                int worst = 0;
                // Only the blue, green and red bytes are compared, and worst is the largest
                // channel difference. For example, got 0xFF102030 against want 0xFF102033 gives 3.
                for (int shift = 0; shift < 24; shift += 8) {
                    worst = std::max(worst, std::abs(static_cast<int>((got >> shift) & 0xFF) -
                                                     static_cast<int>((exp >> shift) & 0xFF)));
                }
                if (worst != 0) ++differing;
                largest = std::max(largest, worst);
            }
        }
        SDL_DestroySurface(argb);
        if (max_diff != nullptr) *max_diff = largest;
        return differing;
    }

private:
    SDL_Renderer* renderer_;
    SDL_Surface* surface_ = nullptr;
    int width_, height_;
    bool owned_ = false;
    bool ok_ = false;
    bool restore_ = false;
    int logical_w_ = 0, logical_h_ = 0;
    SDL_RendererLogicalPresentation logical_mode_ = SDL_LOGICAL_PRESENTATION_DISABLED;
};

// Sets blend none and opaque black, then clears. These draw settings stay on the renderer for
// later fills.
bool clear_black(SDL_Renderer* renderer) {
    return SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE) && SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255) &&
           SDL_RenderClear(renderer);
}

}  // namespace

int scene_draw_sdl_window(SDL_Renderer* renderer, const scene* s, int top, int bottom, const std::uint32_t* pixels,
                          int width, int height, scene_sdl_cache* cache) {
    // Returns 0 on success. Each step returns -1 as soon as an SDL call fails.
    if (!sdl_main_thread_or_refuse("scene_draw_sdl_window")) return -1;
    if (renderer == nullptr || s == nullptr || pixels == nullptr || cache == nullptr || width <= 0 || height <= 0) {
        return -1;
    }

    // 1. Textures. A cache made for another renderer forgets its textures (they died with it
    // or belong to it).
    if (cache->renderer != renderer) {
        cache->renderer = renderer;
        cache->atlas = nullptr;
        cache->frame = nullptr;
        // Zeroing the size makes the frame check below create a new frame texture for the new
        // renderer.
        cache->frame_width = cache->frame_height = 0;
    }
    if (cache->atlas == nullptr) {
        cache->atlas = make_texture(renderer, kSceneAtlasWidth, kSceneAtlasHeight, SDL_BLENDMODE_BLEND);
        if (cache->atlas == nullptr) return -1;
    }
    // The frame texture is remade whenever the output width or height changes. On failure the size
    // is zeroed, so the next call tries again.
    if (cache->frame == nullptr || cache->frame_width != width || cache->frame_height != height) {
        if (cache->frame != nullptr) SDL_DestroyTexture(cache->frame);
        cache->frame = make_texture(renderer, width, height, SDL_BLENDMODE_NONE);
        cache->frame_width = cache->frame == nullptr ? 0 : width;
        cache->frame_height = cache->frame == nullptr ? 0 : height;
        if (cache->frame == nullptr) return -1;
    }

    // 2. Shelves.
    int used = 0;
    // Fills cache->slots for every quad. One quad wider than the atlas, or shelves passing its
    // bottom, fails the whole frame.
    if (scene_atlas_pack(s, cache->slots, &used) != 0) return -1;

    // 3. The used part of the atlas, converted through each quad's own lines' palette rows.
    if (used > 0) {
        // Only the rows the pack used are locked and rewritten each frame. No slot points below
        // used, so older content there is never drawn.
        const SDL_Rect lock{0, 0, kSceneAtlasWidth, used};
        void* mem = nullptr;
        int pitch = 0;
        if (!SDL_LockTexture(cache->atlas, &lock, &mem, &pitch)) return -1;
        for (std::int32_t i = 0; i < s->count; ++i) {
            const scene_atlas_slot& slot = cache->slots[i];
            if (!slot.placed) continue;
            convert_rows(s, s->quads[i],
                         static_cast<std::uint8_t*>(mem) + static_cast<std::ptrdiff_t>(slot.y) * pitch + slot.x * 4,
                         pitch);
        }
        SDL_UnlockTexture(cache->atlas);
    }

    // 4. Black, then the background bands.
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, top, height);
    if (!clear_black(renderer)) return -1;
    // Resized to bottom - top each frame, which is the most bands scene_background_bands can
    // write.
    static std::vector<scene_band> bands;  // main thread only; keeps its room between frames
    bands.resize(static_cast<std::size_t>(bottom - top));
    const int band_count = scene_background_bands(s, top, bottom, height, bands.data());
    for (int i = 0; i < band_count; ++i) {
        const scene_band& b = bands[i];
        const SDL_FRect r = frect(0, b.y, width, b.height);
        if (!SDL_SetRenderDrawColor(renderer, (b.rgb >> 16) & 0xFF, (b.rgb >> 8) & 0xFF, b.rgb & 0xFF, 255) ||
            !SDL_RenderFillRect(renderer, &r)) {
            return -1;
        }
    }

    // 5. The HUD and status rows come from the ARGB frame.
    if (!draw_frame_rows(renderer, cache->frame, pixels, width, 0, top) ||
        !draw_frame_rows(renderer, cache->frame, pixels, width, bottom, height)) {
        return -1;
    }

    // 6. World quads, inside the tile span and the band.
    const std::int64_t clip_x0 = std::max<std::int64_t>(static_cast<std::int64_t>(s->tile_span_left) - s->view_left, 0);
    const std::int64_t clip_x1 =
        std::min<std::int64_t>(width, static_cast<std::int64_t>(s->tile_span_right) - s->view_left);
    if (clip_x1 > clip_x0 && bottom > top) {
        const SDL_Rect clip{static_cast<int>(clip_x0), top, static_cast<int>(clip_x1 - clip_x0), bottom - top};
        if (!SDL_SetRenderClipRect(renderer, &clip)) return -1;
        bool ok = true;
        for (std::int32_t i = 0; i < s->count && ok; ++i) {
            const scene_quad& q = s->quads[i];
            const scene_atlas_slot& slot = cache->slots[i];
            // Quads the pack left unplaced (zero or negative size) are skipped here and in step 7.
            if (q.screen || !slot.placed) continue;
            const SDL_FRect src = frect(slot.x, slot.y, q.width, q.height);
            const SDL_FRect dst = frect(static_cast<std::int64_t>(q.x) - s->view_left, q.y, q.width, q.height);
            ok = SDL_RenderTexture(renderer, cache->atlas, &src, &dst);
        }
        // The clip is cleared even after a failed draw, so later drawing is not clipped by it.
        SDL_SetRenderClipRect(renderer, nullptr);
        if (!ok) return -1;
    }

    // 7. Screen-space quads, unclipped.
    for (std::int32_t i = 0; i < s->count; ++i) {
        const scene_quad& q = s->quads[i];
        const scene_atlas_slot& slot = cache->slots[i];
        if (!q.screen || !slot.placed) continue;
        const SDL_FRect src = frect(slot.x, slot.y, q.width, q.height);
        // Screen quads use their own x and y, with no view offset and no clip.
        const SDL_FRect dst = frect(q.x, q.y, q.width, q.height);
        if (!SDL_RenderTexture(renderer, cache->atlas, &src, &dst)) return -1;
    }
    return 0;
}

// Call on the main thread while the cache's renderer still exists. Nulling renderer makes the next
// window draw rebuild both textures.
void scene_sdl_cache_free(scene_sdl_cache* cache) {
    if (cache == nullptr || !sdl_main_thread_or_refuse("scene_sdl_cache_free")) return;
    if (cache->atlas != nullptr) SDL_DestroyTexture(cache->atlas);
    if (cache->frame != nullptr) SDL_DestroyTexture(cache->frame);
    cache->renderer = nullptr;
    cache->atlas = nullptr;
    cache->frame = nullptr;
    cache->frame_width = cache->frame_height = 0;
}

// Draws world quads only, each through a texture made and destroyed within the loop. Lines are
// clamped to 0 up to the viewport height. Screen quads are not drawn here.
int scene_draw_sdl(SDL_Renderer* renderer, const scene* s, int y0, int y1) {
    if (!sdl_main_thread_or_refuse("scene_draw_sdl")) return -1;
    if (renderer == nullptr || s == nullptr) return -1;
    SDL_Rect view{};
    if (!SDL_GetRenderViewport(renderer, &view)) return -1;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, view.h);
    if (y1 <= y0) return 0;
    const SDL_Rect clip{0, y0, view.w, y1 - y0};
    if (!SDL_SetRenderClipRect(renderer, &clip)) return -1;
    int result = 0;
    // The loop stops at the first failure, and the clip rect is cleared after the loop either way.
    for (std::int32_t i = 0; i < s->count && result == 0; ++i) {
        const scene_quad& q = s->quads[i];
        if (q.screen || q.width <= 0 || q.height <= 0) continue;
        SDL_Texture* t = make_texture(renderer, q.width, q.height, SDL_BLENDMODE_BLEND);
        void* mem = nullptr;
        int pitch = 0;
        if (t == nullptr || !SDL_LockTexture(t, nullptr, &mem, &pitch)) {
            result = -1;
        } else {
            convert_rows(s, q, static_cast<std::uint8_t*>(mem), pitch);
            SDL_UnlockTexture(t);
            const SDL_FRect dst = frect(q.x, q.y, q.width, q.height);
            if (!SDL_RenderTexture(renderer, t, nullptr, &dst)) result = -1;
        }
        if (t != nullptr) SDL_DestroyTexture(t);
    }
    SDL_SetRenderClipRect(renderer, nullptr);
    return result;
}

// Returns the number of differing pixels (0 for a match) or -1. The software picture starts opaque
// black to match the cleared target.
int scene_sdl_selftest(SDL_Renderer* renderer, const scene* s, int width, int height, int y0, int y1, int* max_diff) {
    if (!sdl_main_thread_or_refuse("scene_sdl_selftest")) return -1;
    if (s == nullptr || width <= 0 || height <= 0) return -1;
    SelftestTarget target(renderer, width, height);
    if (!target.ok() || !clear_black(target.renderer())) return -1;
    if (scene_draw_sdl(target.renderer(), s, y0, y1) != 0) return -1;
    std::vector<std::uint32_t> want(static_cast<std::size_t>(width) * height, 0xFF000000u);
    scene_composite_argb(s, want.data(), width, height, y0, y1);
    return target.compare(want, max_diff);
}

int scene_sdl_window_selftest(SDL_Renderer* renderer, const scene* s, int top, int bottom, const std::uint32_t* pixels,
                              int width, int height, int* max_diff) {
    if (!sdl_main_thread_or_refuse("scene_sdl_window_selftest")) return -1;
    if (s == nullptr || pixels == nullptr || width <= 0 || height <= 0) return -1;
    SelftestTarget target(renderer, width, height);
    if (!target.ok()) return -1;
    auto cache = std::make_unique<scene_sdl_cache>();
    const int drawn = scene_draw_sdl_window(target.renderer(), s, top, bottom, pixels, width, height, cache.get());
    // The cache is freed before comparing, so its textures do not outlive the test or its
    // renderer.
    scene_sdl_cache_free(cache.get());
    if (drawn != 0) return -1;

    // The same picture in software: the frame, the band in each line's colour 0, the world
    // quads moved by the view and cut to the tile span, the screen-space quads.
    const std::size_t area = static_cast<std::size_t>(width) * height;
    // Rows outside top..bottom come straight from the frame, as step 5 copies them.
    std::vector<std::uint32_t> want(pixels, pixels + area);
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, top, height);
    // Unlike the SDL path, this also writes black bands. The result is the same because the SDL
    // path clears to black first.
    for (int y = top; y < bottom; ++y) {
        std::fill_n(want.begin() + static_cast<std::ptrdiff_t>(y) * width, width, scene_pal_row(s, y)[0] | 0xFF000000u);
    }
    // A copy of the scene with world quads shifted by the view. scene_composite_argb applies no
    // offset, so this makes them land where step 6 draws them. Quads whose shifted x leaves the
    // 32-bit range are dropped.
    auto moved = std::make_unique<scene>();
    std::memcpy(moved->pal, s->pal, sizeof moved->pal);
    for (std::int32_t i = 0; i < s->count; ++i) {
        scene_quad q = s->quads[i];
        const std::int64_t x = static_cast<std::int64_t>(q.x) - s->view_left;
        if (q.screen || x < INT32_MIN || x > INT32_MAX) continue;
        q.x = static_cast<std::int32_t>(x);
        moved->quads[moved->count++] = q;
    }
    // World quads are drawn into a separate copy, and only the tile-span columns are taken back,
    // reproducing step 6's clip rect.
    std::vector<std::uint32_t> layer(want);
    scene_composite_argb(moved.get(), layer.data(), width, height, top, bottom);
    const std::int64_t x0 = std::max<std::int64_t>(static_cast<std::int64_t>(s->tile_span_left) - s->view_left, 0);
    const std::int64_t x1 = std::min<std::int64_t>(width, static_cast<std::int64_t>(s->tile_span_right) - s->view_left);
    for (int y = top; y < bottom; ++y) {
        for (std::int64_t x = x0; x < x1; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
            want[at] = layer[at];
        }
    }
    // Screen quads go last and unclipped, as in step 7.
    scene_composite_screen_argb(s, want.data(), width, height);
    return target.compare(want, max_diff);
}
