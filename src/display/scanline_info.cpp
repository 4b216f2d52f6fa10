// Readers of the per-line records: the margins of a widened frame, the title subtext's
// brightness, and diagnostics.
#include "display/display_decoder.h"
#include "native/game_view.h"

namespace {

// Every reader checks this first and, for a line outside 0-281, returns its fallback without
// touching the out-pointers.
bool in_frame(int line) { return line >= 0 && line < kDisplayLines; }

// Output column of the first fetched pixel: DDFSTRT 0x38 gives 2 * 56 - 106 = 6, the standard left
// edge.
int xoff_of(const ScanLine& rec) { return 2 * static_cast<int>(rec.ddfstrt) - 106; }

}  // namespace

uint32_t native_scanline_bgcolor(int line) {
    // ORs in a full alpha byte so colour 0 comes back opaque whatever alpha the record holds.
    return in_frame(line) ? g_scan[line].colors[0] | 0xFF000000u : 0xFF000000u;
}

int native_scanline_palette_luma(int line) {
    if (!in_frame(line)) return 255;
    uint32_t top = 0;
    for (uint32_t c : g_scan[line].colors) {
        // Only the blue, green and red bytes (shifts 0, 8, 16) are compared; the alpha byte is
        // skipped, since an opaque 0xFF there would always win.
        for (int shift = 0; shift <= 16; shift += 8) {
            const uint32_t byte = (c >> shift) & 0xFF;
            if (byte > top) top = byte;
        }
    }
    return static_cast<int>(top);
}

uint32_t native_scanline_color0(int line) { return in_frame(line) ? g_scan[line].colors[0] & 0x00FFFFFFu : 0; }

int native_scanline_info(int line, uint16_t* bplcon0, uint16_t* bplcon1, int32_t* bpl1mod, int32_t* bpl2mod,
                         uint16_t* ddfstrt) {
    if (!in_frame(line)) return 0;
    const ScanLine& rec = g_scan[line];
    if (bplcon0 != nullptr) *bplcon0 = rec.bplcon0;
    if (bplcon1 != nullptr) *bplcon1 = rec.bplcon1;
    if (bpl1mod != nullptr) *bpl1mod = rec.bpl1mod;
    if (bpl2mod != nullptr) *bpl2mod = rec.bpl2mod;
    if (ddfstrt != nullptr) *ddfstrt = rec.ddfstrt;
    return 1;
}

int native_scanline_ddf(int line, uint16_t* ddfstrt, uint16_t* ddfstop) {
    if (!in_frame(line)) return 0;
    if (ddfstrt != nullptr) *ddfstrt = g_scan[line].ddfstrt;
    if (ddfstop != nullptr) *ddfstop = g_scan[line].ddfstop;
    return 1;
}

int native_scanline_diw(int line, uint16_t* diwstrt, uint16_t* diwstop) {
    if (!in_frame(line)) return 0;
    if (diwstrt != nullptr) *diwstrt = g_scan[line].diwstrt;
    if (diwstop != nullptr) *diwstop = g_scan[line].diwstop;
    return 1;
}

int native_diag_mapping(int line, int x, int32_t* camera_x, int32_t* scroll, int32_t* xoff, int32_t* tile_x,
                        int32_t* level_x) {
    if (!in_frame(line)) return 0;
    engine_view view{};
    // Without a captured camera view nothing is written and 0 is returned.
    if (!engine_view_capture(&view)) return 0;
    const ScanLine& rec = g_scan[line];
    // Only the low nibble of BPLCON1 counts as scroll, 0-15.
    const int s = rec.bplcon1 & 15;
    const int o = xoff_of(rec);
    if (camera_x != nullptr) *camera_x = view.camera_x;
    if (scroll != nullptr) *scroll = s;
    if (xoff != nullptr) *xoff = o;
    // Worked example: camera_x 100, column 6, xoff 6 and scroll 0 give tile_x 96 + 6 - 6 - 0 = 96
    // and level_x 6 - 6 + 100 - 16 = 84.
    if (tile_x != nullptr) *tile_x = (view.camera_x & ~15) + x - o - s;
    if (level_x != nullptr) *level_x = x - o + view.camera_x - 16;
    return 1;
}

void native_std_display_window(int32_t* left, int32_t* width) {
    if (left != nullptr) *left = 6;
    if (width != nullptr) *width = 325;
}
