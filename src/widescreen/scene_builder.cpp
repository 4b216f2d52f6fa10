/*
 * Builds each gameplay frame's widescreen scene from guest memory and draws its playfield band.
 * native_render_wide_bg captures the engine view, places the visible window and finds the band of
 * five-plane lines. It resets the scene with each line's palette and grows and clears the wide
 * object layer. The add_ functions then queue decoded quads for tiles, water, objects, player,
 * characters, static builds with their clouds, ropes and banner. The scene is composited into the
 * layer, the band is copied from it to the output, effect data goes to g_fx, and screen-anchored
 * quads are composited last.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/pc_config.h"
#include "display/display_decoder.h"
#include "machine/registers.h"
#include "native/widescreen_capture.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "widescreen/free_camera.h"
#include "widescreen/planar.h"
#include "widescreen/widescreen_scene.h"

// Set by each native_render_wide_bg call that gets past the view capture; draw_band reads the left
// edge as the layer x of output column 0.
int g_ws_view_w = 0;
int g_ws_view_left = 0;

namespace {

// Frames are built only while the first copper list pointer holds this value.
constexpr uint32_t kGameplayCopperList = 0x3484;
constexpr uint32_t kTileMap = 0x0552A0;
// The layer is never narrower than this, even for short levels.
constexpr int kLayerMinWidth = 2560;
// A band ends at most this many lines below its first line.
constexpr int kMaxBand = 256;

// Static builds and clouds.
constexpr uint32_t kBuildShapes = 0x583884;
constexpr int kBuildShapeBase = 85;  // shapes of builds whose flags bit 1 is clear
constexpr uint32_t kBuildPlanes = 0x00EEFA;
constexpr uint32_t kBuildMasks = 0x012E7E;
constexpr uint32_t kBlindBuildShift = 0x4C38;
// Build y values are clamped to this before their shape's y offset is added.
constexpr int kBuildLowestY = 215;
constexpr uint32_t kCloudOffsets = 0x57B61C;
constexpr uint32_t kCloudRecords = 0x57B700;
constexpr uint32_t kCloudPlanes = 0x01876A;
constexpr uint32_t kCloudMasks = 0x019A3E;

// Player graphics: 16 x 16, rows 40 bytes apart, planes 10,240 bytes apart.
constexpr uint32_t kPlayerRowBytes = 40;
constexpr uint32_t kPlayerPlaneBytes = 10240;
// Plane 4 starts 4 x 10240 = 40960 bytes in, and its 16 rows of 40 bytes add 640, so 41600 bytes
// must be readable; the mask is a single plane of 640.
constexpr uint32_t kPlayerSourceSpan = 41600;
constexpr uint32_t kPlayerMaskSpan = 640;

// Banner text and teleport animation.
constexpr uint32_t kBannerFont = 0x5A0DE0;
// 86 is both the bytes per font row and the glyph count: glyph g's row r is byte r x 86 + g.
constexpr int kFontRowBytes = 86;
constexpr int kFontRows = 16;
constexpr int kFontFirstCode = 32;
constexpr int kTextMaxChars = 40;
// Bytes per banner line; banner_child_place splits a byte offset into lines and 8-pixel columns
// with it.
constexpr int kBannerRowBytes = 46;
// Four planes are decoded, so 3 x 2688 bytes plus the rows must be readable.
constexpr uint32_t kTelanimPlaneBytes = 2688;
constexpr uint32_t kTelanimRowBytes = 4;

constexpr uint8_t kRopeIndex = 19;

scene s_scene;
// Cleared by native_render_scene_invalidate and set only once a frame's scene is fully built.
int s_scene_ready = 0;
int s_scene_ylo = 0;
int s_scene_yhi = 0;

// ARGB object layer of s_layer_w x kDisplayLines pixels; it only grows, and each frame clears only
// the band rows in the shown range.
std::unique_ptr<uint32_t[]> s_objlayer;
int s_layer_w = 0;

int s_wsstatic_drawn = 0;
int s_wsstatic_scanned = 0;
int s_wsstatic_cached = 0;
uint32_t s_wsstatic_dbg_bp0 = 0;
int s_wsstatic_dbg_first = 0;
int s_wstiles_capped = 0;

// A copy of every line's palette, handed to the scene so quads resolve indices with the colours of
// the line they land on.
uint32_t s_pal_rows[kDisplayLines][kScenePaletteColours];

bool setting(const char* key) { return pc_cfg_bool(key, 0) != 0; }

// Plane count from bits 12 to 14 of the line's bplcon0; bit 10 marks dual playfield.
int planes_of(const ScanLine& line) { return (line.bplcon0 >> 12) & 7; }
bool dual_playfield(const ScanLine& line) { return (line.bplcon0 & 0x0400) != 0; }

// The playfield band: its first line has five planes without dual playfield; it ends at the next
// pointer reload within 256 lines, or 256 lines on, or at the frame's end.
bool find_band(int* top, int* bottom) {
    int t = -1;
    for (int y = 0; y < kDisplayLines; ++y) {
        if (planes_of(g_scan[y]) >= 5 && !dual_playfield(g_scan[y])) {
            t = y;
            break;
        }
    }
    if (t < 0) return false;
    int b = t + kMaxBand;
    // The anchor count is clamped to the table's size before it is walked.
    const int anchors = std::clamp(g_nanchors, 0, kDisplayMaxAnchors);
    for (int i = 0; i < anchors; ++i) {
        const int l = g_anchors[i].line;
        if (l > t && l < t + kMaxBand) {
            b = std::min(b, l);
        }
    }
    *top = t;
    *bottom = std::min(b, kDisplayLines);
    return true;
}

// Offset from an output column of the comparison view to layer x on a line.
int compare_offset(const engine_view& view, const ScanLine& line) {
    // The camera's x rounded down to 16 pixels, less the line's fine scroll and twice its fetch
    // start, lines layer pixels up with what that line's display shows.
    return (view.camera_x & ~15) - (line.bplcon1 & 15) - 2 * line.ddfstrt + 106;
}

// The columns of the comparison view a line touches: [*from, *to).
void compare_columns(const ScanLine& line, int* from, int* to) {
    *from = std::max(0, (line.diwstrt & 0xFF) - 123);
    // A stop of 220 or more runs to the full display width; otherwise the range ends before column
    // stop + 133.
    const int stop = line.diwstop & 0xFF;
    *to = stop >= 220 ? kDisplayWidth : stop + 133;
}

bool ensure_layer(int width) {
    // Grows only when too narrow; the new buffer is uninitialised and the old pixels are dropped,
    // which each frame's clearing of the shown range covers. A failed allocation keeps the old
    // layer and returns false.
    if (s_layer_w >= width && s_objlayer) return true;
    std::unique_ptr<uint32_t[]> grown(new (std::nothrow) uint32_t[static_cast<size_t>(width) * kDisplayLines]);
    if (!grown) return false;
    s_objlayer = std::move(grown);
    s_layer_w = width;
    return true;
}

// One decoded quad from planar guest data, or a dropped one (counted by the scene) when the arena
// is out of room.
void add_planar(bool screen, int x, int y, int width, int height, const ws_planar& src) {
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    uint8_t* pixels = scene_alloc_idx(&s_scene, bytes);
    // The quad is added even when the arena is full and pixels is null, so the scene can count the
    // drop.
    if (pixels != nullptr) ws_decode_planar(g_mem, src, width, height, pixels, width);
    if (screen) {
        scene_add_quad_screen(&s_scene, x, y, width, height, pixels, width);
    } else {
        scene_add_quad(&s_scene, x, y, width, height, pixels, width);
    }
}

// Layer x range [*lo, *hi) that the band drawing reads this frame (empty when lo >= hi): the
// view in the wide path, the display window under the game's scroll in the comparison path.
void shown_range(const engine_view& view, bool wide, int view_left, int width, int top, int bottom, int64_t* lo,
                 int64_t* hi) {
    *lo = view_left;
    *hi = static_cast<int64_t>(view_left) + width;
    if (wide) return;
    *lo = INT64_MAX;
    *hi = INT64_MIN;
    for (int y = top; y < bottom; ++y) {
        int c0 = 0;
        int c1 = 0;
        compare_columns(g_scan[y], &c0, &c1);
        c1 = std::min(c1, width);
        if (c0 >= c1) continue;
        const int64_t off = compare_offset(view, g_scan[y]);
        *lo = std::min(*lo, off + c0);
        *hi = std::max(*hi, off + c1);
    }
}

// Tile columns [*from, *to) of the level holding layer x lo up to hi.
void visible_columns(const ws_level_span& span, int64_t lo, int64_t hi, int* from, int* to) {
    if (lo >= hi) {
        *from = *to = span.first_column;
        return;
    }
    // Floor division for negative x: lo = -1 gives column -1 and lo = -17 gives -2; hi rounds up,
    // so lo 100 and hi 420 give columns 6 up to 27 before clamping to the level span.
    const int64_t c0 = lo >= 0 ? lo / 16 : -((15 - lo) / 16);
    const int64_t c1 = (hi + 15) / 16;
    *from = static_cast<int>(std::clamp<int64_t>(c0, span.first_column, span.end_column));
    *to = static_cast<int>(std::clamp<int64_t>(c1, *from, span.end_column));
}

// Only the columns the output shows: all of a long level's columns would fill the quad table
// before the objects. The tiles also stop at their share of the table whatever the width.
void add_tiles(const engine_view& view, const ws_level_span& span, int64_t lo, int64_t hi, int top, int bottom) {
    // The cap count is per frame.
    s_wstiles_capped = 0;
    if (setting("widescreen_no_tiles")) return;
    int from = 0;
    int to = 0;
    visible_columns(span, lo, hi, &from, &to);
    // The band height rounded up to whole 16-line tile rows.
    const int rows = (bottom - top + 15) / 16;
    for (int r = 0; r < rows; ++r) {
        for (int c = from; c < to; ++c) {
            if (16 * c < 0 || 16 * c >= s_layer_w) continue;
            const uint64_t cell = kTileMap + static_cast<uint64_t>(r) * static_cast<uint64_t>(view.row_stride) +
                                  2 * static_cast<uint64_t>(c);
            if (!ws_guest_has(cell, 2)) continue;
            // The map cell's 16-bit value with bit 0 cleared is a byte offset into the tile table,
            // and the 32-bit word there is the tile graphics' address.
            const uint64_t entry = static_cast<uint64_t>(view.tile_table) + (guest_get16(g_mem + cell) & 0xFFFE);
            if (!ws_guest_has(entry, 4)) continue;
            const uint32_t g = guest_get32(g_mem + entry);
            // 160 bytes is five 32-byte planes of a 16 x 16 tile, exactly what ws_decode_planar
            // reads, so the tile decodes without per-byte tests; addresses under 0x1000 are
            // skipped.
            if (g < 0x1000 || static_cast<uint64_t>(g) + 160 > kRtGuestRamSize) continue;
            // Past kWsTileQuadLimit quads, tiles are counted in s_wstiles_capped instead of drawn,
            // leaving the rest of the quad table for what is queued after them.
            if (s_scene.count >= kWsTileQuadLimit) {
                ++s_wstiles_capped;
                continue;
            }
            ws_planar src{};
            src.planes = g;
            src.plane_bytes = 32;
            src.row_bytes = 2;
            add_planar(false, 16 * c, top + 16 * r, 16, 16, src);
        }
    }
}

void add_water(int top) {
    if (setting("widescreen_no_water")) return;
    const int n = std::clamp(native_wswater_count(), 0, kWsWaterCap);
    for (int i = 0; i < n; ++i) {
        int32_t x = 0, line = 0, column = 0;
        uint32_t s = 0;
        if (!native_wswater_get(i, &x, &line, &column, &s)) continue;
        if (s < 0x1000 || s > 0x7FFFEC) continue;
        ws_planar src{};
        src.planes = s;
        src.plane_bytes = 4;
        src.row_bytes = 2;
        // A 16 x 2 strip: two rows of two bytes make each plane 4 bytes.
        add_planar(false, x, top + line, 16, 2, src);
    }
}

void add_objects(int top) {
    const int n = std::clamp(native_wsobj_count(), 0, kWsObjCap);
    for (int i = 0; i < n; ++i) {
        int32_t x = 0, y = 0, w = 0, h = 0;
        uint32_t source = 0, modulo = 0;
        if (!native_wsobj_get(i, &x, &y, &w, &h, &source, &modulo)) continue;
        if (w < 1 || w > 64 || h < 1 || h > 256 || source < 0x1000) continue;
        // w counts 16-pixel words: a 2-word, 32-row object has 128-byte planes and needs 640 bytes
        // from source.
        const uint64_t plane = 2 * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        if (source + 5 * plane > kRtGuestRamSize) continue;
        ws_planar src{};
        src.planes = source;
        src.plane_bytes = plane;
        src.row_bytes = 2 * static_cast<uint64_t>(w);
        src.zero_clear = true;
        add_planar(false, x, top + y, 16 * w, h, src);
    }
}

void add_player(int top) {
    int32_t x = 0, y = 0, hidden = 0;
    uint32_t source = 0, mask = 0;
    if (!native_wsplayer_get(&x, &y, &source, &mask, &hidden)) return;
    if (!ws_guest_has(source, kPlayerSourceSpan) || !ws_guest_has(mask, kPlayerMaskSpan)) return;
    ws_planar src{};
    src.planes = source;
    src.plane_bytes = kPlayerPlaneBytes;
    src.row_bytes = kPlayerRowBytes;
    src.mask = mask;
    src.has_mask = true;
    src.hidden = hidden != 0;
    // A 16 x 16 masked quad; with hidden set the mask's shape is kept in index 0.
    add_planar(false, x, top + y, 16, 16, src);
}

void add_characters(int top) {
    const int n = std::clamp(native_wschar_count(), 0, kWsCharCap);
    for (int i = 0; i < n; ++i) {
        int32_t x = 0, y = 0, w = 0, h = 0, stride = 0;
        uint32_t data = 0, mask = 0;
        if (!native_wschar_get(i, &x, &y, &w, &h, &data, &mask, &stride)) continue;
        if (w < 1 || w > 64 || h < 1 || h > 256 || stride <= 0) continue;
        const uint64_t plane = static_cast<uint64_t>(h) * static_cast<uint64_t>(stride);
        if (!ws_guest_has(data, 5 * plane) || !ws_guest_has(mask, plane)) continue;
        ws_planar src{};
        src.planes = data;
        src.plane_bytes = plane;
        src.row_bytes = static_cast<uint64_t>(stride);
        src.mask = mask;
        src.has_mask = true;
        // Quad width is 16 pixels per two bytes of stride; stride 1 still gives a 16-wide quad,
        // whose last 8 columns have no source byte and decode transparent.
        const int drawn = stride == 1 ? 16 : (stride / 2) * 16;
        add_planar(false, x, top + y, drawn, h, src);
    }
}

// A static-build or cloud shape: planes and mask of height x stride bytes each.
struct shape_layout {
    uint32_t planes;
    uint32_t mask;
    int y_offset;
    int height;
    int stride;
};

bool shape_size(uint16_t size, shape_layout* s) {
    // Example: size 0x0803 gives height 32 and width code 3, so stride (3 - 1) x 2 = 4 bytes and
    // add_shape draws 32 pixels; codes below 2 would give no bytes per row.
    s->height = size >> 6;
    const int width_code = size & 63;
    if (s->height < 1 || s->height > 256 || width_code < 2) return false;
    s->stride = (width_code - 1) * 2;
    return true;
}

void add_shape(int x, int y, const shape_layout& s) {
    const uint64_t plane = static_cast<uint64_t>(s.height) * static_cast<uint64_t>(s.stride);
    // All five planes and the mask must be in memory before anything is queued.
    if (!ws_guest_has(s.planes, 5 * plane) || !ws_guest_has(s.mask, plane)) return;
    ws_planar src{};
    src.planes = s.planes;
    src.plane_bytes = plane;
    src.row_bytes = static_cast<uint64_t>(s.stride);
    src.mask = s.mask;
    src.has_mask = true;
    src.zero_clear = true;
    add_planar(false, x, y, (s.stride / 2) * 16, s.height, src);
    ++s_wsstatic_drawn;
}

bool build_shape(int32_t shape, int32_t flags, int32_t handler, shape_layout* s) {
    // Builds whose flags bit 1 is clear take their shapes from kBuildShapeBase on.
    const int64_t index = (flags & 2) == 0 ? static_cast<int64_t>(shape) + kBuildShapeBase : shape;
    if (index < 0) return false;
    const uint64_t record = kBuildShapes + 8 * static_cast<uint64_t>(index);
    if (!ws_guest_has(record, 8)) return false;
    // The 8-byte record holds the plane offset, mask offset, signed y offset and size word, in
    // that order.
    if (!shape_size(guest_get16(g_mem + record + 6), s)) return false;
    // Handler 1 moves both the plane and the mask address by kBlindBuildShift.
    const uint32_t shift = handler == 1 ? kBlindBuildShift : 0;
    s->planes = kBuildPlanes + guest_get16(g_mem + record) + shift;
    s->mask = kBuildMasks + guest_get16(g_mem + record + 2) + shift;
    s->y_offset = static_cast<int16_t>(guest_get16(g_mem + record + 4));
    return true;
}

bool cloud_shape(int32_t shape, shape_layout* s) {
    if (shape < 0) return false;
    // shape is a byte offset into the offset table, not an index scaled by the entry size.
    const uint64_t at = kCloudOffsets + static_cast<uint64_t>(shape);
    if (!ws_guest_has(at, 2)) return false;
    const uint64_t record = kCloudRecords + guest_get16(g_mem + at);
    if (!ws_guest_has(record, 6)) return false;
    if (!shape_size(guest_get16(g_mem + record + 2), s)) return false;
    const uint32_t o = guest_get16(g_mem + record);
    // A 6-byte record of offset word, size word and signed y offset; the plane data's offset is
    // five times the mask's.
    s->planes = kCloudPlanes + 5 * o;
    s->mask = kCloudMasks + o;
    s->y_offset = static_cast<int16_t>(guest_get16(g_mem + record + 4));
    return true;
}

void add_static_builds(int top) {
    s_wsstatic_drawn = 0;
    const int n = std::clamp(native_wsbuild_count(), 0, kWsBuildCap);
    s_wsstatic_scanned = n;
    s_wsstatic_cached = n;
    s_wsstatic_dbg_bp0 = g_nanchors > 0 ? g_anchors[0].pointers[0] : 0;
    s_wsstatic_dbg_first = 0;
    for (int i = 0; i < n; ++i) {
        int32_t x = 0, y = 0, shape = 0, flags = 0, handler = 0;
        if (!native_wsbuild_get(i, &x, &y, &shape, &flags, &handler)) continue;
        shape_layout s{};
        if (!build_shape(shape, flags, handler, &s)) continue;
        y = std::min(y, kBuildLowestY);
        // Builds go on layer 1 and their clouds on layer 0; layer 1 is restored after the loop for
        // what is queued next.
        s_scene.layer = 1;
        // Builds are drawn 8 pixels left of their x and clouds 12.
        add_shape(x - 8, top + y + s.y_offset, s);
        int32_t cx = 0, cy = 0, cshape = 0;
        if (native_wsbuild_cloud(i, &cx, &cy, &cshape) && cloud_shape(cshape, &s)) {
            s_scene.layer = 0;
            add_shape(cx - 12, top + cy + s.y_offset, s);
        }
    }
    s_scene.layer = 1;
}

void add_rope(int top) {
    if (setting("widescreen_no_rope")) return;
    const int n = std::clamp(native_wsrope_count(), 0, kWsRopeCap);
    for (int i = 0; i < n; ++i) {
        int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        native_wsrope_get(i, &x1, &y1, &x2, &y2);
        const int left = std::min(x1, x2);
        const int up = std::min(y1, y2);
        const int w = std::abs(x2 - x1) + 1;
        // Bounding box of the two ends: (10, 5) to (4, 8) gives left 4, up 5, a 7 x 4 box, and a
        // line from (6, 0) to (0, 3) inside it.
        const int h = std::abs(y2 - y1) + 1;
        uint8_t* pixels = scene_alloc_idx(&s_scene, static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
        if (pixels != nullptr) {
            // Transparent except for the line, so only the rope covers what lies under it.
            std::memset(pixels, kSceneTransparent, static_cast<size_t>(w) * static_cast<size_t>(h));
            ws_draw_line(pixels, w, x1 - left, y1 - up, x2 - left, y2 - up, kRopeIndex);
        }
        scene_add_quad(&s_scene, left, top + up, w, h, pixels, w);
    }
}

// Where a banner child at byte offset rel from the banner's own offset goes.
void banner_child_place(int rel_diff, int banner_x, int banner_y, int shade, int* x, int* y) {
    const int n = rel_diff >= 0 ? rel_diff / kBannerRowBytes : -((kBannerRowBytes - 1 - rel_diff) / kBannerRowBytes);
    *x = 8 * (rel_diff - kBannerRowBytes * n) + banner_x - shade;
    *y = banner_y + n;
}

void add_banner(const engine_view& view, int top, int width) {
    if (setting("widescreen_no_banner")) return;
    int32_t row = 0, rel = 0, plane_size = 0, row_bytes = 0, width_words = 0, height = 0;
    uint32_t planes = 0, mask = 0;
    if (!native_wsbanner_get(&row, &rel, &planes, &mask, &plane_size, &row_bytes, &width_words, &height)) return;
    // In wide output the banner is centred: width 640 and 20 words give (640 - 320) / 2 = 160.
    // Otherwise it sits at 47 less the camera's fine scroll.
    const int bx = width > kDisplayWidth ? (width - 16 * width_words) / 2 : 47 - (view.camera_x & 15);
    const int by = top + row;
    if (width_words > 0 && height > 0 && plane_size > 0 && row_bytes > 0 &&
        ws_guest_has(planes, 5 * static_cast<uint64_t>(plane_size)) &&
        ws_guest_has(mask, static_cast<uint64_t>(row_bytes) * static_cast<uint64_t>(height))) {
        ws_planar src{};
        src.planes = planes;
        src.plane_bytes = static_cast<uint64_t>(plane_size);
        src.row_bytes = static_cast<uint64_t>(row_bytes);
        src.mask = mask;
        src.has_mask = true;
        // Banner, animation and text are screen quads, placed in output columns rather than layer
        // x.
        add_planar(true, bx, by, 16 * width_words, height, src);
    }
    // Subtracted from the x of the animation and the text, moving both left.
    const int shade = native_wsbanner_ash();

    uint32_t tsrc = 0;
    int32_t trel = 0, tw = 0, th = 0;
    if (native_wstelanim_get(&tsrc, &trel, &tw, &th) && tw > 0 && th > 0) {
        const uint64_t rows = static_cast<uint64_t>(th) * kTelanimRowBytes;
        if (ws_guest_has(tsrc, 3 * static_cast<uint64_t>(kTelanimPlaneBytes) + rows)) {
            int x = 0, y = 0;
            banner_child_place(trel - rel, bx, by, shade, &x, &y);
            ws_planar src{};
            src.planes = tsrc;
            src.plane_bytes = kTelanimPlaneBytes;
            src.row_bytes = kTelanimRowBytes;
            // Four planes ORed with 16 give indices 16 to 31.
            src.plane_count = 4;
            src.or_bits = 16;
            add_planar(true, x, y, 16 * tw, th, src);
        }
    }

    uint32_t text = 0;
    int32_t xrel = 0;
    if (native_wstext_get(&text, &xrel)) {
        constexpr int kTextWidth = 8 * kTextMaxChars;
        // One buffer of 40 characters x 8 pixels by 16 rows; a null here ends the banner with no
        // text.
        uint8_t* pixels = scene_alloc_idx(&s_scene, kTextWidth * kFontRows);
        if (pixels == nullptr) return;
        std::memset(pixels, kSceneTransparent, kTextWidth * kFontRows);
        int chars = 0;
        // Stops at a zero byte, at the end of guest memory or after 40 characters; an unknown code
        // leaves its cell blank but still takes its place.
        for (; chars < kTextMaxChars; ++chars) {
            const uint64_t at = static_cast<uint64_t>(text) + chars;
            if (!ws_guest_has(at, 1)) break;
            const int code = g_mem[at];
            if (code == 0) break;
            // The font has 86 glyphs from code 32; a code past them shows nothing.
            const int glyph = code - kFontFirstCode;
            if (glyph < 0 || glyph >= kFontRowBytes) continue;
            for (int r = 0; r < kFontRows; ++r) {
                const uint8_t bits = g_mem[kBannerFont + r * kFontRowBytes + glyph];
                for (int b = 0; b < 8; ++b) {
                    // Glyph bits are drawn leftmost first, in index 16.
                    if (bits & (0x80 >> b)) pixels[r * kTextWidth + 8 * chars + b] = 16;
                }
            }
        }
        if (chars > 0) {
            int x = 0, y = 0;
            banner_child_place(xrel - rel, bx, by, shade, &x, &y);
            // Only the 8 x chars columns used are drawn, read with the buffer's full 320-byte row
            // stride.
            scene_add_quad_screen(&s_scene, x, y, 8 * chars, kFontRows, pixels, kTextWidth);
        }
    }
}

// Height is always the whole display; the band and the player's column and line go to the effects
// pass through g_fx.
void store_fx(int width, int top, int bottom, int px, int pline) {
    g_fx.valid = 1;
    g_fx.width = width;
    g_fx.height = kDisplayLines;
    g_fx.band_top = top;
    g_fx.band_bottom = bottom;
    g_fx.player_x = px;
    g_fx.player_line = pline;
    g_fx.flags = native_fx_flags();
}

void draw_band(uint32_t* out, int width, bool wide, const engine_view& view, const ws_level_span& span, int top,
               int bottom) {
    // Layer pixels outside the level's tile columns are not shown in wide output.
    const int64_t tiles_left = 16 * static_cast<int64_t>(span.first_column);
    const int64_t tiles_right = std::min<int64_t>(s_layer_w, 16 * static_cast<int64_t>(span.end_column));
    for (int y = top; y < bottom; ++y) {
        const ScanLine& line = g_scan[y];
        if (planes_of(line) < 5 || dual_playfield(line)) continue;
        uint32_t* row = out + static_cast<size_t>(y) * static_cast<size_t>(width);
        const uint32_t* layer = s_objlayer.get() + static_cast<size_t>(y) * static_cast<size_t>(s_layer_w);
        if (wide) {
            // Wide path: every column is written, with the line's colour 0 made opaque wherever
            // the layer pixel has zero alpha or x is outside the span.
            const uint32_t background = line.colors[0] | 0xFF000000u;
            for (int k = 0; k < width; ++k) {
                const int64_t x = static_cast<int64_t>(g_ws_view_left) + k;
                const bool inside = x >= 0 && x >= tiles_left && x < tiles_right;
                const uint32_t p = inside ? layer[x] : 0;
                row[k] = (p >> 24) != 0 ? p : background;
            }
        } else {
            // Comparison path: only opaque layer pixels overwrite the output, so its existing
            // pixels show everywhere else.
            int from = 0;
            int to = 0;
            compare_columns(line, &from, &to);
            to = std::min(to, width);
            const int64_t off = compare_offset(view, line);
            for (int k = from; k < to; ++k) {
                const int64_t x = off + k;
                if (x < 0 || x >= s_layer_w) continue;
                if ((layer[x] >> 24) != 0) row[k] = layer[x];
            }
        }
    }
}

}  // namespace

// Bit 0 for fx_ambient, bit 1 for fx_shadow.
int native_fx_flags(void) { return (setting("fx_ambient") ? 1 : 0) | (setting("fx_shadow") ? 2 : 0); }

void native_render_scene_invalidate(void) { s_scene_ready = 0; }

void native_render_wide_bg(uint32_t* out, int width, int margin) {
    const bool freecam = pc_freecam_active() != 0;
    if (out == nullptr || width <= 0) return;
    // Margin 1 or more selects the wide path and 0 the comparison path; a negative margin draws
    // only while the free camera is on, and then wide.
    bool wide = margin >= 1;
    if (margin < 0 && !freecam) return;
    if (margin < 0) wide = true;
    if (hw_get_cop1lc() != kGameplayCopperList || g_mem == nullptr) return;
    engine_view view{};
    if (!engine_view_capture(&view)) return;

    const ws_level_span span = ws_span_of(view);
    g_ws_view_w = width;
    // Placed before the band is found, so the view globals update even on a frame that finds no
    // band.
    g_ws_view_left = ws_place_view(view, width, freecam, freecam ? pc_freecam_x() : 0);

    int top = 0;
    int bottom = 0;
    if (!find_band(&top, &bottom)) return;

    // The scene reset and its palettes must come before any quad is added.
    scene_reset(&s_scene);
    for (int y = 0; y < kDisplayLines; ++y) std::memcpy(s_pal_rows[y], g_scan[y].colors, sizeof s_pal_rows[y]);
    scene_set_pal_rows(&s_scene, s_pal_rows, kDisplayLines);

    const int64_t wanted = std::max<int64_t>(kLayerMinWidth, 16 * static_cast<int64_t>(span.end_column));
    // width x kDisplayLines must fit in an int; a layer that cannot grow skips the frame.
    if (wanted > INT32_MAX / kDisplayLines || !ensure_layer(static_cast<int>(wanted))) return;
    // Only what the band drawing reads is cleared: the rest of the layer is never shown.
    int64_t lo = 0;
    int64_t hi = 0;
    shown_range(view, wide, g_ws_view_left, width, top, bottom, &lo, &hi);
    // Clamped to the layer, so a view off the level's edge clears nothing outside it.
    const int64_t clear_lo = std::clamp<int64_t>(lo, 0, s_layer_w);
    const int64_t clear_hi = std::clamp<int64_t>(hi, clear_lo, s_layer_w);
    for (int y = top; y < bottom; ++y) {
        std::memset(s_objlayer.get() + static_cast<size_t>(y) * static_cast<size_t>(s_layer_w) + clear_lo, 0,
                    static_cast<size_t>(clear_hi - clear_lo) * sizeof(uint32_t));
    }

    // Queue order is the order quads are added; the objects setting turns off objects, player,
    // characters and static builds together.
    add_tiles(view, span, lo, hi, top, bottom);
    add_water(top);
    if (!setting("widescreen_no_objects")) {
        add_objects(top);
        s_scene.layer = 1;
        add_player(top);
        add_characters(top);
        add_static_builds(top);
    }
    add_rope(top);
    add_banner(view, top, width);

    // The layer must be composited before draw_band reads it.
    scene_composite_argb(&s_scene, s_objlayer.get(), s_layer_w, kDisplayLines, top, bottom);
    s_scene_ylo = top;
    s_scene_yhi = bottom;
    s_scene.view_left = g_ws_view_left;
    s_scene.tile_span_left = 16 * span.first_column;
    s_scene.tile_span_right = std::min(s_layer_w, 16 * span.end_column);

    draw_band(out, width, wide, view, span, top, bottom);

    int32_t px = 0, py = 0, hidden = 0;
    uint32_t source = 0, mask = 0;
    int player_x = -1;
    int player_line = -1;
    if (native_wsplayer_get(&px, &py, &source, &mask, &hidden)) {
        // +8 takes the centre of the 16 x 16 player sprite, both down and across.
        player_line = top + py + 8;
        if (wide) {
            player_x = px + 8 - g_ws_view_left;
        } else if (player_line >= 0 && player_line < kDisplayLines) {
            const ScanLine& line = g_scan[player_line];
            // Comparison path: the inverse of compare_offset on the player's line.
            player_x = px + 8 - (view.camera_x & ~15) + 2 * line.ddfstrt - 106 + (line.bplcon1 & 15);
        }
    }
    store_fx(width, top, bottom, player_x, player_line);

    // Screen quads go last, over the band just drawn.
    scene_composite_screen_argb(&s_scene, out, width, kDisplayLines);
    s_scene_ready = 1;
}

// Only the effect data for 4:3 output: no scene is built and out is not touched.
void native_render_effects_43(uint32_t* /*out*/, int width) {
    if (hw_get_cop1lc() != kGameplayCopperList) return;
    int top = 0;
    int bottom = 0;
    if (!find_band(&top, &bottom)) return;
    engine_view view{};
    int32_t px = 0, py = 0, hidden = 0;
    uint32_t source = 0, mask = 0;
    int player_x = -1;
    int player_line = -1;
    if (engine_view_capture(&view) && native_wsplayer_get(&px, &py, &source, &mask, &hidden)) {
        player_line = top + py + 8;
        if (player_line >= 0 && player_line < kDisplayLines) {
            const ScanLine& line = g_scan[player_line];
            // -98 is the +8 for the sprite's centre combined with compare_offset's -106, so this
            // matches the comparison path in native_render_wide_bg.
            player_x = px + 2 * line.ddfstrt + (line.bplcon1 & 15) - (view.camera_x & ~15) - 98;
        }
    }
    store_fx(width, top, bottom, player_x, player_line);
}

const fx_frame* native_render_fx_frame(void) { return &g_fx; }
int native_render_scene_ready(void) { return s_scene_ready; }
const scene* native_render_scene(void) { return &s_scene; }

// Band lines of the last built scene.
void native_render_scene_yrange(int* top, int* bottom) {
    if (top != nullptr) *top = s_scene_ylo;
    if (bottom != nullptr) *bottom = s_scene_yhi;
}

void native_render_scene_dims(int* width, int* height) {
    // Grows the layer to its minimum width on first use; if that allocation fails the width
    // reported stays the old one.
    if (s_layer_w < kLayerMinWidth) ensure_layer(kLayerMinWidth);
    if (width != nullptr) *width = s_layer_w;
    if (height != nullptr) *height = kDisplayLines;
}

int native_wsstatic_drawn(void) { return s_wsstatic_drawn; }
int native_wsstatic_scanned(void) { return s_wsstatic_scanned; }
int native_wsstatic_cached(void) { return s_wsstatic_cached; }
uint32_t native_wsstatic_dbg_bp0(void) { return s_wsstatic_dbg_bp0; }
int native_wsstatic_dbg_first(void) { return s_wsstatic_dbg_first; }
int native_wstiles_capped(void) { return s_wstiles_capped; }
