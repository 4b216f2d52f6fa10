/*
 * Builds and reads the widescreen scene. Each frame the renderer resets it, takes pixel storage
 * from its arena, and appends quads and palette rows. Then either the software compositors paint
 * the quads into an ARGB frame, or the SDL path asks for atlas positions and background bands.
 * scene_reset must run before scene_alloc_idx can hand out any bytes, because the arena only
 * exists after it. Quads keep the caller's pixel pointer, not a copy, and arena bytes are handed
 * out again after the next reset. Refused allocations and dropped quads are counted rather than
 * reported to the caller.
 */
#include "host/scene.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace {

// Shared by both public add functions. A null scene is ignored without counting, since there is
// nowhere to count. Screen quads always get layer 0. World quads take s->layer at the moment they
// are added, so changing the layer between adds separates them.
void add_quad(scene* s, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
              const std::uint8_t* pixels, std::int32_t stride, bool screen) {
    if (s == nullptr) return;
    // Once kSceneMaxQuads slots are used, every later add is counted as dropped until scene_reset
    // sets count back to 0.
    if (pixels == nullptr || s->count >= kSceneMaxQuads) {
        ++s->quads_dropped;
        return;
    }
    scene_quad& q = s->quads[s->count++];
    q.x = x;
    q.y = y;
    q.width = width;
    q.height = height;
    q.pixels = pixels;
    q.stride = stride;
    q.screen = screen ? 1 : 0;
    q.layer = screen ? 0 : s->layer;
}

// Lines lo up to hi are already inside the frame. Every position is worked out in 64 bits:
// quad fields are any 32-bit values the renderer computed.
void composite(const scene* s, std::uint32_t* pixels, int width, std::int64_t lo, std::int64_t hi, bool screen) {
    for (std::int32_t i = 0; i < s->count; ++i) {
        const scene_quad& q = s->quads[i];
        if ((q.screen != 0) != screen || q.pixels == nullptr || q.width <= 0 || q.height <= 0) continue;
        // This is the quad's row range inside [lo, hi). For example, q.y = -3, height 10, lo 0 and
        // hi 282 give r0 = 3 and r1 = 10, so the first three rows are skipped.
        const std::int64_t r0 = std::max<std::int64_t>(0, lo - q.y);
        const std::int64_t r1 = std::min<std::int64_t>(q.height, hi - q.y);
        // The same clip is applied to columns against 0..width. A quad at x = 350 with width 10 in
        // a 352-wide frame gets c0 = 0 and c1 = 2, so it draws two columns.
        const std::int64_t c0 = std::max<std::int64_t>(0, -static_cast<std::int64_t>(q.x));
        const std::int64_t c1 = std::min<std::int64_t>(q.width, static_cast<std::int64_t>(width) - q.x);
        if (r0 >= r1 || c0 >= c1) continue;
        for (std::int64_t r = r0; r < r1; ++r) {
            const std::int64_t line = q.y + r;
            // The palette row follows the output line, not the quad's own row, so one index can
            // give different colours on different lines.
            const std::uint32_t* pal = scene_pal_row(s, line);
            const std::uint8_t* src = q.pixels + static_cast<std::ptrdiff_t>(r) * q.stride + c0;
            std::uint32_t* dst = pixels + static_cast<std::ptrdiff_t>(line) * width + (q.x + c0);
            for (std::int64_t c = 0; c < c1 - c0; ++c) {
                const std::uint8_t v = src[c];
                // Only the low 5 bits pick a colour and alpha is forced opaque. Later quads
                // overwrite earlier ones.
                if (v != kSceneTransparent) dst[c] = pal[v & 31] | 0xFF000000u;
            }
        }
    }
}

}  // namespace

void scene_reset(scene* s) {
    if (s == nullptr) return;
    s->count = 0;
    s->arena_used = 0;
    s->layer = 0;
    // The arena is allocated once and then kept. With nothrow, a failed allocation leaves it null,
    // and every scene_alloc_idx is refused until a later reset succeeds.
    if (!s->arena) s->arena.reset(new (std::nothrow) std::uint8_t[kSceneArenaBytes]);
}

std::uint8_t* scene_alloc_idx(scene* s, std::uint64_t n) {
    if (s == nullptr) return nullptr;
    // Each grant is checked against room, so arena_used never passes kSceneArenaBytes and this
    // subtraction cannot wrap.
    const std::uint64_t room = kSceneArenaBytes - s->arena_used;
    // n is compared before rounding so that a request near 2^64 cannot wrap into a small one.
    if (!s->arena || n > room || ((n + 3) & ~std::uint64_t{3}) > room) {
        ++s->arena_refused;
        return nullptr;
    }
    std::uint8_t* p = s->arena.get() + s->arena_used;
    // The rounded size is what gets used: n = 5 takes 8 bytes, so every pointer handed out stays a
    // multiple of 4 from the arena start.
    s->arena_used += static_cast<std::uint32_t>((n + 3) & ~std::uint64_t{3});
    return p;
}

void scene_add_quad(scene* s, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    const std::uint8_t* pixels, std::int32_t stride) {
    add_quad(s, x, y, width, height, pixels, stride, false);
}

void scene_add_quad_screen(scene* s, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           const std::uint8_t* pixels, std::int32_t stride) {
    add_quad(s, x, y, width, height, pixels, stride, true);
}

void scene_set_pal_rows(scene* s, const std::uint32_t (*rows)[kScenePaletteColours], int n) {
    if (s == nullptr || rows == nullptr || n < 1) return;
    // At most 512 rows are copied into the front of pal. Rows past n keep whatever they held
    // before.
    std::copy_n(&rows[0][0], static_cast<std::size_t>(std::min(n, kScenePaletteRows)) * kScenePaletteColours,
                &s->pal[0][0]);
}

void scene_composite_argb(const scene* s, std::uint32_t* pixels, int width, int height, int y0, int y1) {
    if (s == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
    // Lines are clamped to the frame. A y1 at or below y0 leaves composite an empty row range.
    composite(s, pixels, width, std::max(y0, 0), std::min(height, y1), false);
}

void scene_composite_screen_argb(const scene* s, std::uint32_t* pixels, int width, int height) {
    if (s == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
    composite(s, pixels, width, 0, height, true);
}

// Shelf packing: quads go left to right along a shelf, and a quad that would pass the width starts
// a new shelf below the tallest quad so far. For example, widths 600 and 500 with heights 10 and
// 20 place the first at (0,0) and the second at (0,10), giving *used_height 30. *used_height is
// written only on success.
int scene_atlas_pack(const scene* s, scene_atlas_slot* slots, int* used_height) {
    std::int64_t shelf_x = 0, shelf_y = 0, shelf_height = 0, lowest = 0;
    for (std::int32_t i = 0; i < s->count; ++i) {
        const scene_quad& q = s->quads[i];
        slots[i] = scene_atlas_slot{0, 0, 0};
        // Quads of zero or negative size keep an unplaced slot and take no room.
        if (q.width <= 0 || q.height <= 0) continue;
        if (q.width > kSceneAtlasWidth) return -1;
        if (shelf_x + q.width > kSceneAtlasWidth) {
            shelf_y += shelf_height;
            shelf_x = 0;
            shelf_height = 0;
        }
        if (shelf_y + q.height > kSceneAtlasHeight) return -1;
        slots[i] = scene_atlas_slot{static_cast<std::int32_t>(shelf_x), static_cast<std::int32_t>(shelf_y), 1};
        shelf_x += q.width;
        shelf_height = std::max<std::int64_t>(shelf_height, q.height);
        lowest = std::max(lowest, shelf_y + q.height);
    }
    *used_height = static_cast<int>(lowest);
    return 0;
}

int scene_background_bands(const scene* s, int top, int bottom, int height, scene_band* out) {
    height = std::max(height, 0);
    top = std::clamp(top, 0, height);
    bottom = std::clamp(bottom, top, height);
    int n = 0;
    for (int y = top; y < bottom;) {
        // Alpha is masked off, so only RGB decides where a run ends.
        const std::uint32_t rgb = scene_pal_row(s, y)[0] & 0xFFFFFFu;
        int end = y + 1;
        while (end < bottom && (scene_pal_row(s, end)[0] & 0xFFFFFFu) == rgb) ++end;
        // Black runs are left out because the SDL caller clears to black first. Each run covers at
        // least one line, so n never passes bottom - top.
        if (rgb != 0) out[n++] = scene_band{y, end - y, rgb};
        y = end;
    }
    return n;
}

int overlay_rect_clip(const overlay_rect& r, int width, int height, overlay_rect* out) {
    if (r.width <= 0 || r.height <= 0) return 0;
    // The edges are worked out in 64 bits so that x + width cannot overflow. For example, x = -5,
    // width 20 in a 352-wide frame gives x0 0, x1 15 and a width of 15.
    const std::int64_t x0 = std::max<std::int64_t>(r.x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(r.y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(r.x) + r.width, width);
    const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(r.y) + r.height, height);
    if (x0 >= x1 || y0 >= y1) return 0;
    *out = overlay_rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                        static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0)};
    return 1;
}
