// Golden frames: whole 352 x 282 frames of hand-built screens compared pixel for pixel with PNG
// files in golden/. The copper lists are assembled (guest/golden_copper.s); the bitplanes are
// painted here. A frame that differs is written to golden-actual/ in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "display/tests/support/display_fixture.h"
#include "testing/png_image.h"

namespace {

using display_test::paint_planes;
using display_test::set_cop1lc;

constexpr uint32_t kListsOrigin = 0x10000;
constexpr uint32_t kPlayfieldList = 0x10000;
constexpr uint32_t kDualPlayfieldList = 0x10800;
constexpr uint32_t kHalfBriteList = 0x11000;

// A scrolled playfield of 16 x 16 tiles, 48 bytes (24 tiles) a row, 200 rows, five planes.
int playfield_index(int x, int y) {
    const int tx = x / 16, ty = y / 16, px = x % 16, py = y % 16;
    if (ty >= 11) {  // bricks
        const bool mortar = py % 8 == 7 || (px + (py / 8) * 8) % 16 == 15;
        return mortar ? 4 : (py % 8 == 0 ? 1 : 2 + (tx + ty) % 2);
    }
    if (ty == 10) return py < 4 ? 5 + (x / 3) % 3 : (py < 6 ? 8 : 3);            // grass over earth
    if ((ty == 6 && tx >= 4 && tx <= 8) || (ty == 4 && tx >= 13 && tx <= 17)) {  // platforms
        return (px / 4 + py / 4) % 2 ? 9 + py / 4 : 12 - py / 4;
    }
    if (tx >= 20 && tx <= 21 && ty >= 7) return 16 + (px + py) / 2;  // a column of ramp tiles
    if (ty == 5 && tx >= 5 && tx <= 7) {                             // coins
        const int dx = px - 8, dy = py - 8;
        return dx * dx + dy * dy < 25 ? 13 : 0;
    }
    for (const auto& [cx, cy] : {std::pair{60, 30}, std::pair{250, 20}, std::pair{330, 44}}) {  // clouds
        const int dx = x - cx, dy = 2 * (y - cy);
        if (dx * dx + dy * dy < 900) return dy < 0 ? 15 : 14;
    }
    return 0;
}

// The panel: 40 bytes a row, 52 rows, four planes.
int panel_index(int x, int y) {
    if (x < 2 || x >= 318 || y < 2 || y >= 50) return 15;
    if (y >= 10 && y < 40 && x >= 10 && x < 318) return 1 + (x - 10) / 22;
    return 0;
}

// Dual playfield: planes 1 and 3 stripes behind, plane 2 discs in front; 40 bytes, 256 rows.
int dual_playfield_index(int x, int y) {
    const int back = ((x + y) / 8) % 2 | (((x - y + 1024) / 16) % 2) << 1;
    bool front = false;
    for (const auto& [cx, cy, r] : {std::tuple{80, 60, 40}, std::tuple{200, 128, 60}, std::tuple{290, 210, 30}}) {
        const int dx = x - cx, dy = y - cy;
        front = front || dx * dx + dy * dy < r * r;
    }
    return (back & 1) | (front ? 2 : 0) | ((back >> 1) << 2);
}

// Six planes: 64 bars of 5 pixels, the halves swapped in the lower 100 rows; 40 bytes, 200 rows.
int half_brite_index(int x, int y) { return (x / 5) ^ (y >= 100 ? 32 : 0); }

class DisplayGoldenTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        std::ifstream in(GOLDEN_COPPER, std::ios::binary);
        const std::vector<uint8_t> lists{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(lists.empty()) << GOLDEN_COPPER;
        std::copy(lists.begin(), lists.end(), g_mem + kListsOrigin);
        hw_set_color(0, 0x000);
        paint_planes(0x20000, 0x2800, 48, 5, 384, 200, playfield_index);
        paint_planes(0x30000, 0x1000, 40, 4, 320, 52, panel_index);
        paint_planes(0x40000, 0x3000, 40, 3, 320, 256, dual_playfield_index);
        paint_planes(0x50000, 0x2000, 40, 6, 320, 200, half_brite_index);
    }

    // Decodes the list and compares the frame with golden/<name>.png.
    static void expect_golden(uint32_t list, const std::string& name) {
        set_cop1lc(list);
        native_render_frame(0);
        test_support::Image actual;
        actual.width = kDisplayWidth;
        actual.height = kDisplayLines;
        actual.argb.assign(hw_get_framebuffer(), hw_get_framebuffer() + kDisplayWidth * kDisplayLines);

        const std::string mismatch =
            test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/" + name + ".png", actual,
                                          std::string(GOLDEN_ACTUAL_DIR) + "/" + name + ".png");
        if (!mismatch.empty()) ADD_FAILURE() << mismatch;
    }
};

TEST_F(DisplayGoldenTest, ScrolledPlayfieldWithPanel) { expect_golden(kPlayfieldList, "playfield"); }

TEST_F(DisplayGoldenTest, DualPlayfield) { expect_golden(kDualPlayfieldList, "dual_playfield"); }

TEST_F(DisplayGoldenTest, ExtraHalfBrite) { expect_golden(kHalfBriteList, "half_brite"); }

}  // namespace
