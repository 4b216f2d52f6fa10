// The sprite groups (water, objects, player, characters, static builds with clouds, rope) and the
// screen quads (banner, teleport animation, banner text) drawn over the fixture level, and what
// happens to records whose sizes or addresses the guest got wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "widescreen/tests/support/ws_fixture.h"

namespace {

using namespace ws_test;

constexpr int kColumns = 100;
constexpr int kStride = 2 * kColumns;
constexpr int kWidth = 500;
constexpr uint32_t kSprites = 0x300000;

class SpriteTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        write_copper(200);
        write_level(kColumns, kStride);
        write_game_view(600, 0, 1280, kStride);  // view left 526 at 500
    }

    void render() { out_ = compose(kWidth); }
    // The output pixel showing level x, band line y.
    uint32_t at(int x, int y) const { return out_[(kBandTop + y) * kWidth + x - g_ws_view_left]; }
    uint32_t tile(int x, int y) const {
        return tile_colour(g_ws_view_left, x - g_ws_view_left, kBandTop + y, kColumns, kStride);
    }
    // Pixels in a level rectangle that show something other than the tiles.
    int drawn(int x0, int y0, int w, int h) const {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) n += at(x, y) != tile(x, y);
        }
        return n;
    }

    std::vector<uint32_t> out_;
};

int object_index(int x, int y) { return (x + 3 * y) % 20; }  // 0 transparent, 16-19 with plane 4

TEST_F(SpriteTest, ObjectsDecodeFivePlanesWithZeroTransparent) {
    write_planar(kSprites, 2 * 2 * 8, 2 * 2, 5, 32, 8, object_index);
    g_wsobj[0] = {700, 30, 2, 8, kSprites, 0, 0, 0, 0};
    g_wsobj_n = 1;
    render();
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int i = object_index(x, y);
            EXPECT_EQ(at(700 + x, 30 + y), i == 0 ? tile(700 + x, 30 + y) : colour(i)) << x << "," << y;
        }
    }
}

struct BadObject {
    const char* what;
    int32_t width, height;
    uint32_t source;
};

class BadObjectTest : public SpriteTest, public ::testing::WithParamInterface<BadObject> {};

TEST_P(BadObjectTest, IsNotDrawn) {
    write_planar(kSprites, 2 * 65 * 8, 2 * 65, 5, 65 * 16, 8, [](int, int) { return 7; });
    g_wsobj[0] = {700, 30, GetParam().width, GetParam().height, GetParam().source, 0, 0, 0, 0};
    g_wsobj_n = 1;
    const uint64_t refused = native_render_scene()->arena_refused;
    render();
    EXPECT_EQ(drawn(600, 20, 400, 30), 0);
    EXPECT_EQ(native_render_scene()->arena_refused, refused);
}

INSTANTIATE_TEST_SUITE_P(Records, BadObjectTest,
                         ::testing::Values(BadObject{"wide65", 65, 8, kSprites}, BadObject{"wide0", 0, 8, kSprites},
                                           BadObject{"tall257", 1, 257, kSprites}, BadObject{"low", 1, 8, 0xFFE},
                                           BadObject{"pastMemory", 64, 256, 0x7F0000},
                                           BadObject{"wrapping", 64, 256, 0xFFFFFF00}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(SpriteTest, PlayerIsMaskedAndHiddenShowsIndexZero) {
    // Planes 10,240 bytes apart, rows 40 bytes apart; the mask covers the left 12 columns.
    write_planar(kSprites, 10240, 40, 5, 16, 16, [](int x, int y) { return (x + y) % 31 + 1; });
    write_planar(0x340000, 0, 40, 1, 16, 16, [](int x, int) { return x < 12 ? 1 : 0; });
    for (const int hidden : {0, 1}) {
        g_wsplayer_done = {760, 50, kSprites, 0x340000, 1, hidden};
        render();
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const uint32_t want = x >= 12 ? tile(760 + x, 50 + y) : colour(hidden ? 0 : (x + y) % 31 + 1);
                EXPECT_EQ(at(760 + x, 50 + y), want) << hidden << " " << x << "," << y;
            }
        }
    }
    g_wsplayer_done.source = 0x7F6000;  // source + 41,600 past the end of memory
    render();
    EXPECT_EQ(drawn(760, 50, 16, 16), 0);
}

TEST_F(SpriteTest, CharactersUseTheirMaskAndRowStride) {
    // Row stride 6 bytes: 48 pixels drawn, five planes of 10 x 6 bytes.
    write_planar(kSprites, 60, 6, 5, 48, 10, [](int x, int) { return x / 4 % 32; });
    write_planar(0x340000, 0, 6, 1, 48, 10, [](int x, int y) { return (x + y) % 3 != 0; });
    g_wschar[0] = {640, 60, 2, 10, kSprites, 0x340000, 6};
    g_wschar_n = 1;
    render();
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 48; ++x) {
            const uint32_t want = (x + y) % 3 != 0 ? colour(x / 4 % 32) : tile(640 + x, 60 + y);
            EXPECT_EQ(at(640 + x, 60 + y), want) << x << "," << y;
        }
    }
}

TEST_F(SpriteTest, StaticBuildsAndTheirCloudsComeFromTheShapeTables) {
    // Shape 3 of a build with flags bit 1 clear is record 88; handler 1 shifts its graphics.
    const uint32_t record = 0x583884 + 8 * 88;
    poke16(record + 0, 0x100);                               // planes offset
    poke16(record + 2, 0x40);                                // mask offset
    poke16(record + 4, static_cast<uint16_t>(-4));           // y offset
    poke16(record + 6, static_cast<uint16_t>(12 << 6 | 3));  // 12 rows, width code 3: stride 4, 32 pixels
    const uint32_t planes = 0x00EEFA + 0x100 + 0x4C38;
    const uint32_t mask = 0x012E7E + 0x40 + 0x4C38;
    write_planar(planes, 48, 4, 5, 32, 12, [](int x, int y) { return (x + y) % 18; });
    write_planar(mask, 0, 4, 1, 32, 12, [](int x, int) { return x < 24; });
    // Cloud shape 6: offset $20 from $57B700; o = $10.
    poke16(0x57B61C + 6, 0x20);
    poke16(0x57B700 + 0x20, 0x10);
    poke16(0x57B700 + 0x22, static_cast<uint16_t>(4 << 6 | 2));  // 4 rows, 16 pixels
    poke16(0x57B700 + 0x24, 2);
    write_planar(0x01876A + 5 * 0x10, 8, 2, 5, 16, 4, [](int, int) { return 25; });
    write_planar(0x019A3E + 0x10, 0, 2, 1, 16, 4, [](int, int) { return 1; });
    g_wsbuild[0] = {708, 230, 3, 0, 1, 0, 1, 812, 20, 6};  // y 230 is limited to 215
    g_wsbuild_n = 1;
    write_copper(0);  // a band of 256 lines, so that line 211 is inside it
    render();
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int i = (x + y) % 18;
            const uint32_t want = x < 24 && i != 0 ? colour(i) : tile(700 + x, 211 + y);
            EXPECT_EQ(at(700 + x, 211 + y), want) << x << "," << y;
        }
    }
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) EXPECT_EQ(at(800 + x, 22 + y), colour(25));
    }
    EXPECT_EQ(native_wsstatic_drawn(), 2);
    EXPECT_EQ(native_wsstatic_scanned(), 1);
    EXPECT_EQ(native_wsstatic_cached(), 1);
    EXPECT_EQ(native_wsstatic_dbg_first(), 0);
}

TEST_F(SpriteTest, RopeIsAnEightConnectedLineInIndex19) {
    pc_cfg_set("widescreen_no_tiles", "true");
    g_wsrope[0] = {710, 40, 730, 48};
    g_wsrope_n = 1;
    render();
    EXPECT_EQ(at(710, 40), colour(19));
    EXPECT_EQ(at(730, 48), colour(19));
    int total = 0;
    for (int x = 700; x < 740; ++x) {
        int in_column = 0;
        for (int y = 30; y < 60; ++y) in_column += at(x, y) == colour(19);
        EXPECT_EQ(in_column, x >= 710 && x <= 730 ? 1 : 0) << x;
        total += in_column;
    }
    EXPECT_EQ(total, 21);
}

TEST_F(SpriteTest, WaterPatchesAreTwoOpaqueRows) {
    // Row 0 from the words at s, s + 4 ... s + 16; row 1 from s + 2, s + 6 ... s + 18.
    write_planar(kSprites, 4, 2, 5, 16, 2, [](int x, int y) { return y == 0 ? x : 31 - x; });
    g_wswater[0] = {690, 70, 0, kSprites};
    g_wswater_n = 1;
    render();
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(at(690 + x, 70), colour(x));
        EXPECT_EQ(at(690 + x, 71), colour(31 - x));
    }
}

TEST_F(SpriteTest, NoObjectsSettingHidesPlayerCharactersAndBuilds) {
    write_planar(kSprites, 10240, 40, 5, 16, 16, [](int, int) { return 9; });
    write_planar(0x340000, 0, 40, 1, 16, 16, [](int, int) { return 1; });
    g_wsobj[0] = {700, 30, 1, 16, kSprites, 0, 0, 0, 0};
    g_wsobj_n = 1;
    g_wsplayer_done = {760, 50, kSprites, 0x340000, 1, 0};
    g_wschar[0] = {640, 60, 1, 16, kSprites, 0x340000, 2};
    g_wschar_n = 1;
    g_wsbuild[0] = {708, 100, 0, 0, 0, 0, 0, 0, 0, 0};
    g_wsbuild_n = 1;
    render();
    EXPECT_GT(drawn(700, 30, 16, 16), 0);
    EXPECT_GT(drawn(760, 50, 16, 16), 0);
    EXPECT_GT(drawn(640, 60, 16, 16), 0);
    pc_cfg_set("widescreen_no_objects", "true");
    render();
    EXPECT_EQ(drawn(600, 0, 300, 150), 0);
}

// The banner's graphics (240 x 43, five planes of 1,290 bytes and a mask), a teleport animation
// and a text, all drawn in screen space across the band.
void write_banner(void) {
    write_planar(0x00A49A, 1290, 30, 5, 240, 43, [](int x, int y) { return (x / 8 + y / 4) % 32; });
    write_planar(0x00BDCC, 0, 30, 1, 240, 43, [](int x, int y) { return x > 2 && x < 237 && y > 1 && y < 41; });
    g_banner_active = 1;
    g_banner_fresh = 1;
    g_banner_ttl = kWsBannerTtl;
    g_banner_row = 40;
    g_banner_rel = 46 * 40 + 6;
}

TEST_F(SpriteTest, BannerIsCentredInScreenSpace) {
    write_banner();
    render();
    const int bx = (kWidth - 240) / 2;
    const int by = kBandTop + 40;
    for (const auto& [x, y] : {std::pair{3, 2}, std::pair{100, 20}, std::pair{236, 40}}) {
        EXPECT_EQ(out_[(by + y) * kWidth + bx + x], colour((x / 8 + y / 4) % 32));
    }
    EXPECT_NE(out_[(by + 20) * kWidth + bx + 1], colour((1 / 8 + 20 / 4) % 32));  // outside the mask
    pc_cfg_set("widescreen_no_banner", "true");
    render();
    EXPECT_EQ(native_render_scene()->count, 12 * ((g_ws_view_left + kWidth + 15) / 16 - g_ws_view_left / 16));
}

TEST_F(SpriteTest, TeleportAnimationAndTextFollowTheBannerOffsets) {
    write_banner();
    g_banner_ash = 3;
    // Teleport animation: 2 rows and 5 bytes after the banner; four planes 2,688 bytes apart.
    g_tel_active = 1;
    g_tel_src = kSprites;
    g_tel_rel = g_banner_rel + 2 * 46 + 5;
    write_planar(kSprites, 2688, 4, 4, 32, 28, [](int x, int y) { return (x + y) % 16; });
    // Text one row before the banner's offset: "AB" then a zero byte.
    g_txt_active = 1;
    g_txt_str = 0x320000;
    g_txt_rel = g_banner_rel - 46 + 10;
    std::memcpy(g_mem + 0x320000, "AB", 3);
    for (int r = 0; r < 16; ++r) {
        g_mem[0x5A0DE0 + r * 86 + ('A' - 32)] = 0xF0;
        g_mem[0x5A0DE0 + r * 86 + ('B' - 32)] = 0x0F;
    }
    render();
    const int bx = (kWidth - 240) / 2;
    const int by = kBandTop + 40;
    const int tx = 8 * 5 + bx - 3;
    const int ty = by + 2;
    for (int y = 0; y < 28; y += 9) {
        for (int x = 0; x < 32; x += 7) EXPECT_EQ(out_[(ty + y) * kWidth + tx + x], colour(16 | (x + y) % 16));
    }
    const int sx = 8 * 10 + bx - 3;
    const int sy = by - 1;
    EXPECT_EQ(out_[(sy + 5) * kWidth + sx + 0], colour(16));
    EXPECT_EQ(out_[(sy + 5) * kWidth + sx + 12], colour(16));
    EXPECT_NE(out_[(sy + 5) * kWidth + sx + 5], colour(16));
}

// Records with sizes or addresses no game frame has: each is skipped or dropped with a count,
// and nothing is written outside the scene's own buffers (the AddressSanitizer run checks that).
TEST_F(SpriteTest, OversizedAndOutOfRangeRecordsAreDroppedWithACount) {
    // A rope spanning the whole signed range: 65,536 x 65,536 pixels, which is 0 in 32 bits.
    g_wsrope[0] = {-32768, -32768, 32767, 32767};
    // A character with the largest row stride: 263,152 x 40 pixels, past the 8 MiB arena.
    g_wschar[0] = {640, 60, 64, 40, 0x10000, 0x10000, 32767 + 128};
    g_wschar_n = 1;
    g_wsrope_n = 1;
    const uint64_t refused = native_render_scene()->arena_refused;
    const uint64_t dropped = native_render_scene()->quads_dropped;
    render();
    const scene& s = *native_render_scene();
    EXPECT_EQ(s.arena_refused - refused, 2u);
    EXPECT_EQ(s.quads_dropped - dropped, 2u);
    for (int i = 0; i < s.count; ++i) EXPECT_LE(static_cast<int64_t>(s.quads[i].width) * s.quads[i].height, 256);
    EXPECT_EQ(drawn(600, 0, 300, 180), 0);
}

TEST_F(SpriteTest, IndicesFromGuestDataStayInRange) {
    // Counts above the tables' capacity, a text that runs into the end of memory with codes past
    // the font, a character whose data would pass the end of memory, water next to the end.
    g_wsrope_n = 100000;
    for (auto& r : g_wsrope) r = {700, 40, 700, 40};
    g_wswater_n = 100000;
    for (auto& w : g_wswater) w = {700, 60, 0, 0x7FFFEC};
    g_wschar[0] = {640, 60, 1, 200, 0x7FFF00, 0x100000, 2};
    g_wschar_n = 1;
    write_banner();
    g_txt_active = 1;
    g_txt_str = 0x7FFFFC;
    std::memcpy(g_mem + 0x7FFFFC,
                "\x7F\xFF"
                "AB",
                4);
    render();
    EXPECT_EQ(native_render_scene_ready(), 1);
    const scene& s = *native_render_scene();
    int text = -1;
    for (int i = 0; i < s.count; ++i) {
        if (s.quads[i].screen && s.quads[i].height == 16) text = i;
    }
    ASSERT_GE(text, 0);
    EXPECT_EQ(s.quads[text].width, 8 * 4);  // four characters read, then the end of memory
}

}  // namespace
