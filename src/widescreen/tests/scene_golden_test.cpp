// Golden frames: a gameplay frame composed at 500 and 960 pixels wide from the synthetic level
// (tiles, water, objects, the player, a character, a static build with its cloud, a rope, the
// banner with its text, the panel below the band), compared pixel for pixel with golden/. A frame
// that differs is written to golden-actual/ in the build folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/png_image.h"
#include "widescreen/tests/support/ws_fixture.h"

namespace {

using namespace ws_test;

constexpr int kColumns = 120;
constexpr int kStride = 2 * kColumns;

class SceneGoldenTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        write_copper(200);
        write_level(kColumns, kStride);
        write_game_view(700, 0, 16 * kColumns - 320, kStride);
        // The panel: a frame and ten boxes in colour 1 on one plane, 40 bytes a row.
        write_planar(kPanelPlane, 0, 40, 1, 320, 82, [](int x, int y) {
            const bool border = x < 2 || x >= 318 || y < 2 || y >= 80;
            const bool box = y >= 20 && y < 60 && x >= 10 && (x - 10) % 30 < 24;
            return border || box ? 1 : 0;
        });
        // Water along the grass at level x 880-943.
        write_planar(0x330000, 4, 2, 5, 16, 2, [](int x, int y) { return 20 + (x + 3 * y) % 3; });
        for (int i = 0; i < 4; ++i) g_wswater[i] = {880 + 16 * i, 158, 0, 0x330000};
        g_wswater_n = 4;
        // Objects: coins (2 x 1 words) and a crate (2 words x 24).
        write_planar(0x300000, 32, 2, 5, 16, 16, [](int x, int y) {
            const int dx = x - 8, dy = y - 8;
            return dx * dx + dy * dy < 30 ? (dx * dx + dy * dy < 9 ? 18 : 17) : 0;
        });
        write_planar(0x301000, 96, 4, 5, 32, 24, [](int x, int y) {
            return x == 0 || y == 0 || x == 31 || y == 23 || x == y + 4 ? 19 : 28 + (y / 6) % 2;
        });
        for (int i = 0; i < 5; ++i) g_wsobj[i] = {620 + 40 * i, 70, 1, 16, 0x300000, 0, 0, 0, 0};
        g_wsobj[5] = {1010, 136, 2, 24, 0x301000, 0, 0, 0, 0};
        g_wsobj_n = 6;
        // The player: 16 x 16 through a round mask.
        write_planar(0x310000, 10240, 40, 5, 16, 16, [](int x, int y) { return y < 5 ? 16 : (x + y) % 2 ? 7 : 23; });
        write_planar(0x318000, 0, 40, 1, 16, 16, [](int x, int y) {
            const int dx = 2 * x - 15, dy = 2 * y - 15;
            return dx * dx + dy * dy < 240 ? 1 : 0;
        });
        g_wsplayer_done = {760, 144, 0x310000, 0x318000, 1, 0};
        // A character 32 pixels wide (row stride 4) through a mask.
        write_planar(0x320000, 80, 4, 5, 32, 20, [](int x, int y) { return 24 + (x / 8 + y / 5) % 4; });
        write_planar(0x321000, 0, 4, 1, 32, 20, [](int x, int y) { return (x > 3 && x < 28) || (y > 4 && y < 16); });
        g_wschar[0] = {560, 140, 1, 20, 0x320000, 0x321000, 4};
        g_wschar_n = 1;
        // A static build (shape 2 + 85) of 48 x 20, with a cloud of 32 x 8 above it.
        const uint32_t record = 0x583884 + 8 * 87;
        poke16(record + 0, 0x200);
        poke16(record + 2, 0x80);
        poke16(record + 4, 0);
        poke16(record + 6, static_cast<uint16_t>(20 << 6 | 4));
        write_planar(0x00EEFA + 0x200, 120, 6, 5, 48, 20, [](int x, int y) { return (x / 6 + y / 5) % 2 ? 14 : 13; });
        write_planar(0x012E7E + 0x80, 0, 6, 1, 48, 20, [](int x, int y) { return y >= 20 - x / 2 || x >= 40; });
        poke16(0x57B61C + 1, 0x30);
        poke16(0x57B700 + 0x30, 0x40);
        poke16(0x57B700 + 0x32, static_cast<uint16_t>(8 << 6 | 3));
        poke16(0x57B700 + 0x34, 0);
        write_planar(0x01876A + 5 * 0x40, 32, 4, 5, 32, 8, [](int x, int) { return x % 5 ? 15 : 14; });
        write_planar(0x019A3E + 0x40, 0, 4, 1, 32, 8, [](int x, int y) {
            const int dx = x - 16, dy = 4 * (y - 4);
            return dx * dx + dy * dy < 250;
        });
        g_wsbuild[0] = {1108, 140, 2, 0, 0, 0, 1, 1124, 40, 1};
        g_wsbuild_n = 1;
        // A rope hanging from a platform.
        g_wsrope[0] = {700, 96, 716, 140};
        g_wsrope_n = 1;
        // The banner with a text below its top row.
        write_planar(0x00A49A, 1290, 30, 5, 240, 43, [](int x, int y) { return 2 + (x / 20 + y / 11) % 3; });
        write_planar(0x00BDCC, 0, 30, 1, 240, 43,
                     [](int x, int y) { return !((x < 4 || x > 235) && (y < 4 || y > 38)); });
        g_banner_active = 1;
        g_banner_fresh = 1;
        g_banner_ttl = kWsBannerTtl;
        g_banner_row = 8;
        g_banner_rel = 46 * 8 + 6;
        g_banner_ash = 0;
        g_txt_active = 1;
        g_txt_str = 0x322000;
        g_txt_rel = g_banner_rel + 46 * 14 + 4;
        std::memcpy(g_mem + 0x322000, "GO GO", 6);
        const uint8_t g[16] = {0, 0x3C, 0x66, 0xC0, 0xC0, 0xCE, 0xC6, 0x66, 0x3E, 0, 0, 0, 0, 0, 0, 0};
        const uint8_t o[16] = {0, 0x3C, 0x66, 0xC3, 0xC3, 0xC3, 0xC3, 0x66, 0x3C, 0, 0, 0, 0, 0, 0, 0};
        for (int r = 0; r < 16; ++r) {
            g_mem[0x5A0DE0 + r * 86 + ('G' - 32)] = g[r];
            g_mem[0x5A0DE0 + r * 86 + ('O' - 32)] = o[r];
        }
    }

    static void expect_golden(int width, const std::string& name) {
        test_support::Image actual;
        actual.width = width;
        actual.height = kDisplayLines;
        actual.argb = compose(width);
        ASSERT_EQ(native_render_scene_ready(), 1);
        const std::string mismatch =
            test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/" + name + ".png", actual,
                                          std::string(GOLDEN_ACTUAL_DIR) + "/" + name + ".png");
        if (!mismatch.empty()) ADD_FAILURE() << mismatch;
    }
};

TEST_F(SceneGoldenTest, WideFrame500) { expect_golden(500, "wide_500"); }
TEST_F(SceneGoldenTest, WideFrame960) { expect_golden(960, "wide_960"); }

}  // namespace
