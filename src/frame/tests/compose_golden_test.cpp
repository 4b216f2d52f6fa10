// Compose goldens: a hand-built playfield decoded by the real decoder and composed by the real
// presentation host into output frames 352, 500 and 960 wide (the margins in each line's colour
// 0), compared pixel for pixel with PNG files in golden/. A frame that differs is written to
// compose-actual/ in the build folder. Frames after the first allocate nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app/pc_config.h"
#include "display/display_decoder.h"
#include "display/framebuffer.h"
#include "display/tests/support/guest_display.h"
#include "host/presentation.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "testing/counting_new.h"
#include "testing/fresh_runtime.h"
#include "testing/png_image.h"

namespace {

using display_test::paint_planes;
using display_test::set_cop1lc;

constexpr uint32_t kListsOrigin = 0x10000;  // the playfield list comes first in the binary

// Tiles, a diagonal stripe and a frame around the fetched area, so that a column lost or moved
// by the compose shows; the panel below is bars of its first colours.
int playfield_index(int x, int y) {
    if (x < 2 || y < 2 || x >= 382 || y >= 198) return 15;
    if ((x + 2 * y) % 64 < 4) return 13;
    const int tx = x / 16, ty = y / 16;
    if (ty >= 9) return 1 + (tx + ty) % 8;
    if ((tx + ty) % 5 == 0) return 16 + (x + y) % 16;
    return 0;
}
int panel_index(int x, int y) { return y < 4 ? 15 : 1 + (x / 20) % 14; }

struct Case {
    int width;
    const char* name;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.width << " wide"; }

class ComposeGolden : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        fresh_runtime();
        std::memset(&g_state, 0, sizeof g_state);
        hw_set_host_hooks(nullptr);
        g_native_render_delay = 0;
        std::ifstream in(GOLDEN_COPPER, std::ios::binary);
        const std::vector<uint8_t> lists{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(lists.empty()) << GOLDEN_COPPER;
        std::copy(lists.begin(), lists.end(), g_mem + kListsOrigin);
        hw_set_color(0, 0x000);
        paint_planes(0x20000, 0x2800, 48, 5, 384, 200, playfield_index);
        paint_planes(0x30000, 0x1000, 40, 4, 320, 52, panel_index);
        set_cop1lc(kListsOrigin);
    }
    void TearDown() override { rt_fini(); }

    // A headless presentation at `width`, unpaced and without a frame limit, over the real decoder.
    static void open_headless(int width) {
        HwFrameServices services = hw_quiet_frame_services();
        services.game_frame = hw_get_framebuffer;
        services.render_frame = native_render_frame;
        services.scanline_bgcolor = native_scanline_bgcolor;
        services.std_display_window = native_std_display_window;
        hw_set_frame_services(&services);
        pc_cfg_set("headless", "true");
        pc_cfg_set("widescreen", std::to_string(width).c_str());
        ASSERT_EQ(hw_init("compose golden", nullptr, 0), 0);
        hw_running = 1;
        hw_set_no_pace(1);
        hw_set_frame_limit(0);
    }
};

TEST_P(ComposeGolden, MatchesThePng) {
    const Case c = GetParam();
    open_headless(c.width);
    if (HasFatalFailure()) return;
    ASSERT_EQ(hw_output_width(), c.width);
    EXPECT_EQ(hw_present_frame(), 0);

    test_support::Image actual;
    actual.width = c.width;
    actual.height = kHwFrameHeight;
    const uint32_t* out = hw_get_output_framebuffer();
    actual.argb.assign(out, out + c.width * kHwFrameHeight);
    hw_fini();

    const std::string mismatch = test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/" + c.name + ".png", actual,
                                                               std::string(GOLDEN_ACTUAL_DIR) + "/" + c.name + ".png");
    if (!mismatch.empty()) ADD_FAILURE() << mismatch;
}

// Once the first frame has read its settings, decoding and composing a frame allocates nothing.
TEST_P(ComposeGolden, LaterFramesAllocateNothing) {
    const Case c = GetParam();
    open_headless(c.width);
    if (HasFatalFailure()) return;
    EXPECT_EQ(hw_present_frame(), 0);
    const std::size_t before = tolvercast::testing::allocation_count();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(hw_present_frame(), 0);
    const std::size_t after = tolvercast::testing::allocation_count();
    hw_fini();
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Widths, ComposeGolden,
                         ::testing::Values(Case{352, "compose_352"}, Case{500, "compose_500"},
                                           Case{960, "compose_960"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
