// A synthetic gameplay screen and level in guest memory for the scene builder's tests: the
// gameplay copper list at $3484 (a five-plane band from output line 17, a pointer reload that ends
// it, a one-plane panel below), the engine's camera and level words, a tile map of a few tile
// graphics, and capture records written straight into the promoted tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/pc_config.h"
#include "display/display_decoder.h"
#include "display/framebuffer.h"
#include "display/tests/support/guest_display.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "native/tests/support/game_view_memory.h"
#include "native/widescreen_capture.h"
#include "runtime/guest_bytes.h"
#include "testing/fresh_runtime.h"
#include "widescreen/free_camera.h"
#include "widescreen/tests/support/free_camera_on.h"
#include "widescreen/widescreen_scene.h"

namespace ws_test {

// The real free camera on at level x over the view in guest memory (which must be valid), or off.
inline void set_free_camera(bool on, int x) {
    pc_freecam_reset();
    if (!on) return;
    widescreen_test::switch_free_camera_on();
    pc_freecam_debug(1, x - pc_freecam_x());
}

inline constexpr uint32_t kGameplayList = 0x3484;
inline constexpr uint32_t kTileMap = 0x0552A0;
inline constexpr uint32_t kTileTable = 0x5A539E;
inline constexpr uint32_t kPanelPlane = 0x78000;
inline constexpr uint32_t kBandPlanes = 0x7C000;
inline constexpr uint32_t kTileGraphics = 0x100000;
inline constexpr int kBandTop = 17;  // WAIT $2C
inline constexpr int kTileKinds = 8;

inline void poke16(uint32_t at, uint16_t v) { guest_put16(g_mem + at, v); }
inline void poke32(uint32_t at, uint32_t v) { guest_put32(g_mem + at, v); }

// The 12-bit colours of the game's palette in the fixture.
inline uint16_t palette12(int i) {
    static const uint16_t kColours[32] = {0x134, 0x9CE, 0x7AD, 0x58B, 0x369, 0x852, 0xA73, 0xC95, 0x4A3, 0x6C4, 0x8E6,
                                          0x333, 0x666, 0x999, 0xCCC, 0xFFF, 0xF00, 0xF80, 0xFF0, 0x840, 0x0F0, 0x0FF,
                                          0x00F, 0x80F, 0xF0F, 0xFAA, 0xAFA, 0xAAF, 0x522, 0x252, 0x225, 0x000};
    return kColours[i & 31];
}

// The gameplay copper list: the palette, a five-plane band from output line 17 until the pointer
// reload at output line `band_end` (18 to 227; 0 for none), then a one-plane panel.
inline void write_copper(int band_end) {
    display_test::CopperList l(kGameplayList);
    for (int i = 0; i < 32; ++i) l.color(i, palette12(i));
    for (int p = 1; p <= 5; ++p) l.pointer(p, kBandPlanes);
    l.wait(0x2C).move(0x100, 0x5200);
    if (band_end > 0) {
        const int v = band_end + 27;
        l.wait(v).pointer(1, kPanelPlane).move(0x100, 0x1200).color(0, 0x000).color(1, 0xFD0);
        l.wait(v + 1);  // the reload becomes an anchor at the next WAIT
    }
    l.end();
    display_test::set_cop1lc(kGameplayList);
}

// The engine's camera and level words.
using native_test::write_game_view;

// Tile graphics k (0-7): k 0 is sky (index 1 with a faint 2 pattern), others are bricks, grass,
// pillars and blocks with edges, so that their column and row show in a picture.
inline int tile_pixel(int k, int x, int y) {
    switch (k) {
    case 0: return (x + 2 * y) % 29 == 0 ? 2 : 1;
    case 1: return (y % 8 == 7 || (x + (y / 8) * 8) % 16 == 15) ? 11 : 5 + ((y / 8) & 1);
    case 2: return y < 4 ? 9 + (x / 3) % 2 : (y < 6 ? 8 : 19);
    case 3: return x < 2 || x > 13 ? 12 : 13 + (y / 4) % 2;
    case 4: return x == 0 || y == 0 || x == 15 || y == 15 ? 15 : 21 + (x + y) % 3;
    case 5: return 16 + (x / 4 + y / 4) % 4;
    case 6: return x == y || x == 15 - y ? 24 : 3;
    default: return (x / 2 + y / 2) % 2 ? 26 : 27;
    }
}

inline void write_tile_graphics() {
    for (int k = 0; k < kTileKinds; ++k) {
        const uint32_t g = kTileGraphics + static_cast<uint32_t>(k) * 160;
        poke32(kTileTable + 4 * k, g);
        for (int r = 0; r < 16; ++r) {
            for (int b = 0; b < 5; ++b) {
                uint16_t word = 0;
                for (int x = 0; x < 16; ++x) {
                    if ((tile_pixel(k, x, r) >> b) & 1) word = static_cast<uint16_t>(word | (0x8000 >> x));
                }
                poke16(g + 32 * b + 2 * r, word);
            }
        }
    }
}

// Sets tile (column, row) of a map of `stride` bytes a row to graphics k (word 4k; bit 0 set on odd
// columns, which the builder ignores).
inline void set_tile(int stride, int column, int row, int k) {
    poke16(kTileMap + static_cast<uint32_t>(row * stride + 2 * column), static_cast<uint16_t>(4 * k | (column & 1)));
}

// A level of `columns` tiles: sky, brick ground from row 11, grass on row 10, platforms and pillars
// every few columns.
inline void write_level(int columns, int stride) {
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < 16; ++r) {
            int k = 0;
            if (r >= 11) {
                k = 1;
            } else if (r == 10) {
                k = 2;
            } else if (c % 13 == 5 && r >= 7) {
                k = 3;
            } else if (r == 6 && c % 9 >= 3 && c % 9 <= 5) {
                k = 4;
            } else if (r == 3 && c % 17 >= 8 && c % 17 <= 10) {
                k = 5;
            } else if (r == 8 && c % 23 == 0) {
                k = 6;
            } else if (r == 5 && c % 31 == 20) {
                k = 7;
            }
            set_tile(stride, c, r, k);
        }
    }
}

// The colour a wide frame shows at output column k of band line y for a level written by
// write_level (tiles or colour 0 outside the level's columns).
inline uint32_t tile_colour(int view_left, int k, int y, int columns, int stride) {
    const int x = view_left + k;
    const int row = (y - kBandTop) / 16;
    if (x < 0 || x >= 16 * columns) return hw_rgb12_to_argb(palette12(0));
    const int c = x / 16;
    const uint16_t word = guest_get16(g_mem + kTileMap + row * stride + 2 * c) & 0xFFFE;
    return hw_rgb12_to_argb(palette12(tile_pixel(word / 4, x % 16, (y - kBandTop) % 16)));
}

// Empties every capture table the builder reads.
inline void clear_capture() {
    g_wsobj_done_n = 0;
    g_wschar_done_n = 0;
    g_wsbuild_done_n = 0;
    g_wsbuild_n = 0;
    g_wsobj_n = 0;
    g_wschar_n = 0;
    g_wsrope_n = 0;
    g_wswater_n = 0;
    g_wsplayer_done = {};
    g_banner_active = 0;
    g_tel_active = 0;
    g_txt_active = 0;
}

// Planar graphics written into guest memory: `planes` planes from `at`, plane_bytes apart, rows
// row_bytes apart, bit p of index(x, y) in plane p; a mask plane where mask(x, y) is true.
template <typename Index>
void write_planar(uint32_t at, uint32_t plane_bytes, uint32_t row_bytes, int planes, int width, int height,
                  Index index) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = index(x, y);
            for (int p = 0; p < planes; ++p) {
                uint8_t& byte = g_mem[at + p * plane_bytes + y * row_bytes + x / 8];
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
                byte = static_cast<uint8_t>((i >> p) & 1 ? byte | bit : byte & ~bit);
            }
        }
    }
}

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_runtime();
        std::memset(&g_state, 0, sizeof g_state);
        hw_set_host_hooks(nullptr);
        g_native_render_delay = 0;
        pc_freecam_reset();
        for (const char* key : {"widescreen_no_tiles", "widescreen_no_water", "widescreen_no_objects",
                                "widescreen_no_rope", "widescreen_no_banner", "fx_ambient", "fx_shadow"}) {
            pc_cfg_set(key, nullptr);
        }
        clear_capture();
        write_tile_graphics();
    }
    void TearDown() override { rt_fini(); }

    // A frame of the given width composed as the presentation host does: each line's colour 0 in
    // the margins and the decoded 352 columns centred, then the scene built over it.
    static std::vector<uint32_t> compose(int width) {
        native_render_frame(0);
        const int margin = (width - kDisplayWidth) / 2;
        std::vector<uint32_t> out(static_cast<size_t>(width) * kDisplayLines);
        for (int y = 0; y < kDisplayLines; ++y) {
            for (int x = 0; x < width; ++x) {
                const int k = x - margin;
                out[static_cast<size_t>(y) * width + x] = k >= 0 && k < kDisplayWidth
                                                              ? hw_get_framebuffer()[y * kDisplayWidth + k]
                                                              : native_scanline_bgcolor(y);
            }
        }
        native_render_scene_invalidate();
        native_render_wide_bg(out.data(), width, margin);
        return out;
    }

    static uint32_t colour(int index) { return hw_rgb12_to_argb(palette12(index)); }
};

}  // namespace ws_test
