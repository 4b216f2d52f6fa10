// View placement, the playfield band, the tile group, the effects frame and the quad budget of
// the scene builder, on a synthetic gameplay screen and level in guest memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "widescreen/tests/support/ws_fixture.h"

namespace {

using namespace ws_test;

constexpr int kColumns = 100;  // a level 1600 pixels wide: level x 0 to 1280, span 0-1600
constexpr int kStride = 2 * kColumns;

struct PlacementCase {
    int camera;
    int min_x, max_x;
    int width;
    int freecam;              // 0, or the free camera's x plus one
    int left;                 // ws_view_left
    int clamp_in, clamp_out;  // ws_follow_clamp(width, clamp_in)
};

class ViewPlacementTest : public SceneTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(ViewPlacementTest, PlacesTheViewInsideTheLevel) {
    const PlacementCase& c = GetParam();
    write_game_view(c.camera, c.min_x, c.max_x, kStride);
    set_free_camera(c.freecam != 0, c.freecam - 1);
    EXPECT_EQ(ws_view_left(c.width), c.left);
    EXPECT_EQ(ws_follow_clamp(c.width, c.clamp_in), c.clamp_out);
}

INSTANTIATE_TEST_SUITE_P(
    CameraAndWidth, ViewPlacementTest,
    ::testing::Values(
        // Level 0-1280 (span 0-1600): follow camera + 16, kept within 0 and 1600 - width.
        PlacementCase{0, 0, 1280, 352, 0, 0, 0, 16}, PlacementCase{600, 0, 1280, 352, 0, 600, 600, 600},
        PlacementCase{1280, 0, 1280, 352, 0, 1248, 2000, 1264}, PlacementCase{0, 0, 1280, 500, 0, 0, 0, 90},
        PlacementCase{600, 0, 1280, 500, 0, 526, 600, 600}, PlacementCase{1280, 0, 1280, 500, 0, 1100, 2000, 1190},
        PlacementCase{0, 0, 1280, 960, 0, 0, 0, 320}, PlacementCase{600, 0, 1280, 960, 0, 296, 600, 600},
        PlacementCase{1280, 0, 1280, 960, 0, 640, 2000, 960},
        // Free camera at 800 instead of the game camera.
        PlacementCase{0, 0, 1280, 500, 801, 710, 800, 800},
        // A level narrower than the view is centred: span 0-640 and 0-656 in 960.
        PlacementCase{100, 0, 320, 960, 0, -160, 500, 320}, PlacementCase{100, -50, 336, 960, 0, -152, 0, 320},
        // Span left is min x rounded down to whole tiles: 40 gives 32; span right 1296 + 320.
        PlacementCase{40, 40, 1296, 500, 0, 32, 0, 122}));

TEST_F(SceneTest, NoViewWithoutLevelWords) {
    write_game_view(600, 100, 100, kStride);  // min x not below max x
    EXPECT_EQ(ws_view_left(500), 0);
    EXPECT_EQ(ws_follow_clamp(500, 77), 77);
    write_game_view(600, 0, 1280, 0);  // no row stride
    EXPECT_EQ(ws_view_left(500), 0);
}

uint32_t expected_tile_colour(int view_left, int k, int y, int columns) {
    return tile_colour(view_left, k, y, columns, kStride);
}

struct BandCase {
    int band_end;  // pointer reload line, 0 for none
    int top, bottom;
};

class BandTest : public SceneTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(BandTest, BandRunsFromTheFirstFivePlaneLineToTheNextReload) {
    write_copper(GetParam().band_end);
    write_game_view(600, 0, 1280, kStride);
    write_level(kColumns, kStride);
    compose(500);
    ASSERT_EQ(native_render_scene_ready(), 1);
    int top = -1, bottom = -1;
    native_render_scene_yrange(&top, &bottom);
    EXPECT_EQ(top, GetParam().top);
    EXPECT_EQ(bottom, GetParam().bottom);
    EXPECT_EQ(native_render_fx_frame()->band_top, GetParam().top);
    EXPECT_EQ(native_render_fx_frame()->band_bottom, GetParam().bottom);
}

INSTANTIATE_TEST_SUITE_P(Anchors, BandTest,
                         ::testing::Values(BandCase{200, kBandTop, 200}, BandCase{60, kBandTop, 60},
                                           BandCase{0, kBandTop, kBandTop + 256}));

TEST_F(SceneTest, BandWithoutAnchorStopsAtTheFrameEnd) {
    display_test::CopperList l(kGameplayList);
    l.wait(0x50).move(0x100, 0x5200).end();  // band from output line 53: 53 + 256 passes 282
    display_test::set_cop1lc(kGameplayList);
    write_game_view(600, 0, 1280, kStride);
    compose(500);
    int top = -1, bottom = -1;
    native_render_scene_yrange(&top, &bottom);
    EXPECT_EQ(top, 53);
    EXPECT_EQ(bottom, 282);
}

TEST_F(SceneTest, TilesFillTheBandAcrossTheWholeWidth) {
    write_copper(200);
    write_level(kColumns, kStride);
    for (const int width : {352 + 2, 500, 960}) {
        for (const int camera : {0, 600, 1280}) {
            write_game_view(camera, 0, 1280, kStride);
            const std::vector<uint32_t> out = compose(width);
            const int left = ws_view_left(width);
            EXPECT_EQ(g_ws_view_left, left);
            EXPECT_EQ(g_ws_view_w, width);
            int wrong = 0;
            for (int y = kBandTop; y < 200; ++y) {
                for (int k = 0; k < width; ++k) {
                    if (out[y * width + k] != expected_tile_colour(left, k, y, kColumns)) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0) << "width " << width << " camera " << camera;
            // Above and below the band the composed frame is untouched: the panel keeps its colour.
            EXPECT_EQ(out[250 * width], native_scanline_bgcolor(250));
        }
    }
}

TEST_F(SceneTest, ShortLevelIsCentredWithColourZeroBesideIt) {
    write_copper(200);
    write_level(40, kStride);  // level 0-320: span 0-640
    write_game_view(0, 0, 320, kStride);
    const std::vector<uint32_t> out = compose(960);
    EXPECT_EQ(g_ws_view_left, -160);
    const uint32_t c0 = colour(0);
    for (const int y : {kBandTop, 100, 199}) {
        EXPECT_EQ(out[y * 960 + 0], c0);
        EXPECT_EQ(out[y * 960 + 159], c0);
        EXPECT_EQ(out[y * 960 + 160], expected_tile_colour(-160, 160, y, 40));
        EXPECT_EQ(out[y * 960 + 799], expected_tile_colour(-160, 799, y, 40));
        EXPECT_EQ(out[y * 960 + 800], c0);
    }
}

TEST_F(SceneTest, TileWithGraphicsOutsideMemoryShowsColourZero) {
    write_copper(200);
    write_level(kColumns, kStride);
    write_game_view(600, 0, 1280, kStride);
    poke32(kTileTable + 4 * 4, 0x800);     // below $1000
    poke32(kTileTable + 4 * 5, 0x7FFFA0);  // g + 160 past the end of memory
    set_tile(kStride, 40, 2, 4);
    set_tile(kStride, 41, 2, 5);
    const std::vector<uint32_t> out = compose(500);
    const int k = 16 * 40 - g_ws_view_left;
    for (int x = 0; x < 32; ++x) EXPECT_EQ(out[(kBandTop + 32 + 5) * 500 + k + x], colour(0)) << x;
}

TEST_F(SceneTest, NoTilesSettingLeavesTheBandInColourZero) {
    write_copper(200);
    write_level(kColumns, kStride);
    write_game_view(600, 0, 1280, kStride);
    pc_cfg_set("widescreen_no_tiles", "true");
    const std::vector<uint32_t> out = compose(500);
    EXPECT_EQ(native_render_scene()->count, 0);
    EXPECT_EQ(out[100 * 500 + 250], colour(0));
}

TEST_F(SceneTest, OutsideGameplayNothingIsBuiltAndTheEffectsFrameStaysInvalid) {
    write_copper(200);
    write_game_view(600, 0, 1280, kStride);
    write_level(kColumns, kStride);
    compose(500);
    ASSERT_EQ(native_render_fx_frame()->valid, 1);
    display_test::CopperList(0x8000).end();
    display_test::set_cop1lc(0x8000);
    std::vector<uint32_t> out = compose(500);
    EXPECT_EQ(native_render_scene_ready(), 0);
    EXPECT_EQ(native_render_fx_frame()->valid, 0);
    native_render_effects_43(out.data(), 352);
    EXPECT_EQ(native_render_fx_frame()->valid, 0);
}

TEST_F(SceneTest, NarrowOutputBuildsOnlyWithTheFreeCamera) {
    write_copper(200);
    write_game_view(600, 0, 1280, kStride);
    write_level(kColumns, kStride);
    native_render_frame(0);
    std::vector<uint32_t> out(320 * kDisplayLines);
    native_render_scene_invalidate();
    native_render_wide_bg(out.data(), 320, -16);
    EXPECT_EQ(native_render_scene_ready(), 0);
    set_free_camera(true, 900);
    native_render_wide_bg(out.data(), 320, -16);
    EXPECT_EQ(native_render_scene_ready(), 1);
    EXPECT_EQ(g_ws_view_left, 900);
    EXPECT_EQ(out[100 * 320 + 5], expected_tile_colour(900, 5, 100, kColumns));
}

struct EffectsCase {
    const char* what;
    int width, margin;  // margin -1: native_render_effects_43
    int player;         // 0 none, 1 a player record
    int ambient, shadow;
    int player_x, player_line;
};

class EffectsFrameTest : public SceneTest, public ::testing::WithParamInterface<EffectsCase> {};

TEST_P(EffectsFrameTest, DescribesBandAndPlayer) {
    const EffectsCase& c = GetParam();
    write_copper(200);
    write_game_view(600, 0, 1280, kStride);
    write_level(kColumns, kStride);
    if (c.player) g_wsplayer_done = {700, 100, 0x300000, 0x320000, 1, 0};
    if (c.ambient) pc_cfg_set("fx_ambient", "true");
    if (c.shadow) pc_cfg_set("fx_shadow", "true");
    native_render_frame(0);
    std::vector<uint32_t> out(static_cast<size_t>(c.width) * kDisplayLines);
    if (c.margin < 0) {
        native_render_effects_43(out.data(), c.width);
    } else {
        native_render_wide_bg(out.data(), c.width, c.margin);
    }
    const fx_frame& fx = *native_render_fx_frame();
    EXPECT_EQ(fx.valid, 1);
    EXPECT_EQ(fx.width, c.width);
    EXPECT_EQ(fx.height, 282);
    EXPECT_EQ(fx.band_top, kBandTop);
    EXPECT_EQ(fx.band_bottom, 200);
    EXPECT_EQ(fx.player_x, c.player_x);
    EXPECT_EQ(fx.player_line, c.player_line);
    EXPECT_EQ(fx.flags, c.ambient | c.shadow << 1);
    EXPECT_EQ(native_fx_flags(), c.ambient | c.shadow << 1);
}

// Camera 600: view left 526 at 500; camera AND NOT 15 is 592; DDFSTRT $38 gives 2 x 56 - 106 = 6.
INSTANTIATE_TEST_SUITE_P(Paths, EffectsFrameTest,
                         ::testing::Values(EffectsCase{"wide", 500, 74, 1, 0, 0, 700 + 8 - 526, kBandTop + 108},
                                           EffectsCase{"wide flags", 500, 74, 1, 1, 1, 182, kBandTop + 108},
                                           EffectsCase{"wide no player", 500, 74, 0, 0, 1, -1, -1},
                                           EffectsCase{"comparison", 352, 0, 1, 0, 0, 700 + 8 - 592 + 6,
                                                       kBandTop + 108},
                                           EffectsCase{"4:3", 352, -1, 1, 1, 0, 700 + 112 - 592 - 98, kBandTop + 108},
                                           EffectsCase{"4:3 no player", 352, -1, 0, 0, 0, -1, -1}),
                         [](const auto& info) {
                             std::string n = info.param.what;
                             for (char& ch : n) ch = ch == ' ' || ch == ':' ? '_' : ch;
                             return n;
                         });

TEST_F(SceneTest, ComparisonPathOverlaysOnlyNonEmptyLayerPixels) {
    write_copper(200);
    write_game_view(600, 0, 1280, kStride);
    write_level(kColumns, kStride);
    pc_cfg_set("widescreen_no_tiles", "true");
    // One 16 x 16 object at level x 700, band line 20, of index 16 + 5 on its left half only.
    write_planar(0x300000, 32, 2, 5, 16, 16, [](int x, int) { return x < 8 ? 21 : 0; });
    g_wsobj[0] = {700, 20, 1, 16, 0x300000, 0, 0, 0, 0};
    g_wsobj_n = 1;
    native_render_frame(0);
    std::vector<uint32_t> out(352 * kDisplayLines, 0xFF123456u);
    native_render_wide_bg(out.data(), 352, 0);
    // Layer x = 592 - 0 - 112 + 106 + k: level 700 is column 114.
    const int y = kBandTop + 25;
    EXPECT_EQ(out[y * 352 + 113], 0xFF123456u);
    EXPECT_EQ(out[y * 352 + 114], colour(21));
    EXPECT_EQ(out[y * 352 + 121], colour(21));
    EXPECT_EQ(out[y * 352 + 122], 0xFF123456u);
}

// With tiles, the comparison view shows the tiles under the game's own scroll in the window's
// columns (6-325 by default) and leaves the columns outside it alone, on every camera position.
TEST_F(SceneTest, ComparisonPathShowsTheTilesUnderTheGameScroll) {
    write_copper(200);
    write_level(kColumns, kStride);
    for (const int camera : {0, 37, 600, 1279}) {
        write_game_view(camera, 0, 1280, kStride);
        native_render_frame(0);
        std::vector<uint32_t> out(352 * kDisplayLines, 0xFF123456u);
        native_render_wide_bg(out.data(), 352, 0);
        const int off = (camera & ~15) - 112 + 106;  // BPLCON1 0, DDFSTRT $38
        int wrong = 0;
        for (int y = kBandTop; y < 200; ++y) {
            for (int k = 0; k < 352; ++k) {
                const uint32_t want =
                    k >= 6 && k < 326 && off + k >= 0 ? expected_tile_colour(off, k, y, kColumns) : 0xFF123456u;
                wrong += out[y * 352 + k] != want;
            }
        }
        EXPECT_EQ(wrong, 0) << camera;
    }
}

// The widest level the engine's words allow: min x -32,912, max x 32,511, 2,051 tile columns of a
// 16-row band. All of them would take four times the quad table; only the visible ones are added,
// and the objects, player and characters of the frame all get their quads.
TEST_F(SceneTest, WidestLevelLeavesRoomForEveryObject) {
    write_copper(0);  // a band of 256 lines: 16 tile rows
    const int stride = 2 * 2051;
    poke16(0x57FDBA, 20000);
    poke16(0x57FE8C, 0x8000);
    poke16(0x57FE8E, 0x7FFF);
    poke16(0x57F4C0, static_cast<uint16_t>(stride));
    for (int c = 0; c < 2051; ++c) {
        for (int r = 0; r < 16; ++r) set_tile(stride, c, r, 4);
    }
    write_planar(0x300000, 32, 2, 5, 16, 16, [](int, int) { return 22; });
    for (int i = 0; i < kWsObjCap; ++i) g_wsobj[i] = {19800 + 4 * i, 10 + i % 200, 1, 16, 0x300000, 0, 0, 0, 0};
    g_wsobj_n = kWsObjCap;
    for (int i = 0; i < kWsCharCap; ++i) g_wschar[i] = {20000 + 8 * i, 40, 1, 16, 0x300000, 0x300000, 2};
    g_wschar_n = kWsCharCap;
    g_wsplayer_done = {20100, 100, 0x310000, 0x310000, 1, 0};
    const uint64_t dropped = native_render_scene()->quads_dropped;  // counted over the process
    for (const int width : {500, 960}) {
        compose(width);
        const scene& s = *native_render_scene();
        const int left = g_ws_view_left;
        const int tiles = 16 * ((left + width + 15) / 16 - left / 16);
        EXPECT_LE(tiles, 16 * (960 / 16 + 1));
        EXPECT_EQ(s.count, tiles + kWsObjCap + 1 + kWsCharCap) << width;
        EXPECT_EQ(s.quads_dropped, dropped);
        EXPECT_EQ(native_wstiles_capped(), 0);
    }
    // An output wider than any the program offers would still need more tile quads than the
    // table holds: the tiles stop at their share and every object still gets its quad.
    compose(20000);
    const scene& s = *native_render_scene();
    EXPECT_GT(native_wstiles_capped(), 0);
    EXPECT_EQ(s.count, kWsTileQuadLimit + kWsObjCap + 1 + kWsCharCap);
    EXPECT_EQ(s.quads_dropped, dropped);
}

}  // namespace
