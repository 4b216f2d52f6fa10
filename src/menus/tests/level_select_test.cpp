// The level-select panel over the real catalogue (synthetic disks) and profile: its geometry per
// world, its rows, lock texts and completion marks, names at the buffers' limits; the HUD icons
// and performance line with the rectangles they report to the real presentation host (started
// without a window); every drawing clipped to the frame; and golden images of the panel and the HUD.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "frame/bringup.h"
#include "host/presentation.h"
#include "host/scene.h"
#include "images/disk_boot.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/tests/support/machine_fixture.h"
#include "menus/level_select.h"
#include "menus/tests/support/menu_golden.h"
#include "native/level_catalogue.h"
#include "native/overlay_text.h"
#include "native/profile.h"
#include "native/tests/support/game_view_memory.h"
#include "testing/guarded_frame.h"
#include "testing/png_image.h"
#include "widescreen/free_camera.h"
#include "widescreen/tests/support/free_camera_on.h"

namespace {

struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

constexpr uint32_t kBack = 0xFF2A3A4A;
constexpr int kFrameHeight = 282;

// The overlay draws into a guarded frame of its own size.
class GuardedFrame : public test_support::GuardedFrame {
public:
    GuardedFrame(int width, int height) : test_support::GuardedFrame(width, height, kBack) {
        pc_overlay_set_dims(width, height);
    }
};

// The run flags the HUD shows, set in the real presentation host and free camera, then a present
// step, which starts a new list of reported rectangles.
void show_flags(int ffwd, int freecam) {
    hw_set_ffwd(ffwd);
    if (freecam != 0) {
        native_test::write_game_view(1000, 0, 2000, 64);
        widescreen_test::switch_free_camera_on();
    } else {
        pc_freecam_reset();
    }
    ASSERT_EQ(pc_freecam_active(), freecam);
    ASSERT_EQ(hw_present_frame(), 0);
    ASSERT_EQ(hw_overlay_rect_count(), 0);
}

// The rectangles reported to the presentation host since the last present step.
std::vector<Rect> reported_rects() {
    overlay_rect rects[kHwOverlayRects];
    const int n = hw_overlay_rects(rects, kHwOverlayRects);
    std::vector<Rect> out;
    for (int i = 0; i < n; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    return out;
}

// Compares with the committed PNG; a differing drawing is written to the build folder.
void expect_golden(const std::string& name, const GuardedFrame& f) {
    menu_test::expect_golden(name, f.pixels(), f.width(), f.height());
}

class LevelSelectTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        FakeHost::install();
        test_support::write_text("tolvercast.json", "{}\n");
        setenv("TOLVERCAST_CONFIG", (std::filesystem::current_path() / "tolvercast.json").c_str(), 1);
        pc_config_load();
        // The catalogue logs every name it reads; only warnings are of interest here.
        tolvercast_log_configure(TOLVERCAST_LOG_WARNING, nullptr, nullptr);
        pc_cfg_set("headless", "true");
        hw_set_no_pace(1);
        ASSERT_EQ(hw_init("level select test", nullptr, 0), 0);
        show_flags(0, 0);
        g_hw_perf = HwPerfAverages{};
        g_hw_perf_overlay = 0;
        g_level_select_visible = 1;
        pc_level_catalogue_forget();
        pc_profile_forget();
    }
    void TearDown() override {
        g_level_select_visible = 0;
        pc_overlay_set_dims(0, 0);
        disk_boot_close();
        pc_level_catalogue_forget();
        pc_profile_forget();
        hw_set_ffwd(0);
        pc_freecam_reset();
        hw_fini();
        pc_cfg_set("headless", nullptr);
        hw_set_host_hooks(nullptr);
        tolvercast_log_configure(TOLVERCAST_LOG_INFO, nullptr, nullptr);
        MachineTest::TearDown();
    }

    void open_disks(const std::vector<int>& extra = {}) {
        SyntheticDiskOptions options;
        options.extra_worlds = extra;
        ASSERT_EQ(open_synthetic_disks(std::filesystem::path(dir_.path()) / "disks", options), 0);
        pc_level_catalogue_forget();
        ASSERT_EQ(pc_extra_worlds_available(), static_cast<int>(extra.size()));
    }

    static void write_profile(const std::string& completed) {
        test_support::write_text("profile.json", "{\"completed\": [" + completed + "]}\n");
        pc_profile_forget();
    }
};

// ---- Level-select panel --------------------------------------------------------------------------

TEST_F(LevelSelectTest, PanelSizeAndPlaceFollowTheWorldsLevelCount) {
    open_disks({7});
    const struct {
        int start_level;
        int levels;
        int height;
        int top;  // in a 282-line frame
    } cases[] = {
        {1, 9, 153, 64},   {12, 9, 153, 64},  {19, 10, 164, 59}, {29, 10, 164, 59},
        {45, 10, 164, 59}, {50, 10, 164, 59}, {60, 2, 76, 103},  {63, 5, 109, 86},
    };
    for (const int width : {352, 960, 281}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << width << " level " << c.start_level);
            pc_set_start_level(c.start_level);
            GuardedFrame f(width, kFrameHeight);
            pc_level_select_overlay(f.frame());
            const int left = (width - 280) / 2;
            EXPECT_EQ(c.height, 11 * c.levels + 54);
            // Border corners, the background inside, untouched pixels outside.
            EXPECT_EQ(f.at(left, c.top), kLevelSelectAccent);
            EXPECT_EQ(f.at(left + 279, c.top + c.height - 1), kLevelSelectAccent);
            EXPECT_EQ(f.at(left + 279, c.top), kLevelSelectAccent);
            EXPECT_EQ(f.at(left + 1, c.top + 1), kLevelSelectBackground);
            EXPECT_EQ(f.at(left + 278, c.top + c.height - 2), kLevelSelectBackground);
            EXPECT_EQ(f.at(left, c.top - 1), kBack);
            EXPECT_EQ(f.at(left, c.top + c.height), kBack);
            if (left > 0) {
                EXPECT_EQ(f.at(left - 1, c.top), kBack);
            }
            if (left + 280 < width) {
                EXPECT_EQ(f.at(left + 280, c.top), kBack);
            }
            EXPECT_TRUE(f.guards_intact());
        }
    }
}

// The rows of world 1 with levels 1-11 completed and level 12 chosen: each row reads as the
// expected text in its colour, and only completed levels carry the mark.
TEST_F(LevelSelectTest, RowsShowNamesLocksSelectionAndCompletionMarks) {
    open_disks();
    write_profile("1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11");
    pc_set_start_level(12);
    GuardedFrame f(352, kFrameHeight);
    pc_level_select_overlay(f.frame());
    const int left = (352 - 280) / 2;
    const int top = 64;
    const struct {
        int row;
        std::string text;
        uint32_t colour;
        bool marker;
        bool mark;
    } cases[] = {
        {0, "10. " + synthetic_level_name(1, 0), kLevelSelectUnlocked, false, true},
        {1, "11. " + synthetic_level_name(1, 1), kLevelSelectUnlocked, false, true},
        {2, "12. " + synthetic_level_name(1, 2), kLevelSelectAccent, true, false},
        {3, "13. ??????", kLevelSelectLocked, false, false},
        {8, "18. ??????", kLevelSelectLocked, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const int y = top + 33 + 11 * c.row;
        // The row as it should be: its band cleared to the background, then the text and marker.
        GuardedFrame expected(352, kFrameHeight);
        std::vector<uint32_t> pixels = f.pixels();
        std::copy(pixels.begin(), pixels.end(), expected.frame());
        pc_fill_rect(expected.frame(), left + 1, y, 262, 7, kLevelSelectBackground);
        draw_text(expected.frame(), left + 20, y, c.text.c_str(), c.colour);
        if (c.marker) draw_text(expected.frame(), left + 8, y, ">", kLevelSelectAccent);
        EXPECT_EQ(expected.pixels(), f.pixels());
        EXPECT_EQ(f.at(left + 264, y + 1), c.mark ? kLevelSelectMarkFrame : kLevelSelectBackground);
        EXPECT_EQ(f.at(left + 269, y + 6), c.mark ? kLevelSelectMarkFrame : kLevelSelectBackground);
        EXPECT_EQ(f.at(left + 265, y + 2), c.mark ? kLevelSelectMarkInside : kLevelSelectBackground);
        EXPECT_EQ(f.at(left + 268, y + 5), c.mark ? kLevelSelectMarkInside : kLevelSelectBackground);
        EXPECT_EQ(f.at(left + 270, y + 1), kLevelSelectBackground);
    }
}

TEST_F(LevelSelectTest, HiddenPanelDrawsNothing) {
    open_disks();
    g_level_select_visible = 0;
    GuardedFrame f(352, kFrameHeight);
    pc_level_select_overlay(f.frame());
    EXPECT_EQ(f.pixels(), std::vector<uint32_t>(352 * kFrameHeight, kBack));
}

// Names that fill their whole 32-byte slot, without a terminating zero, are read only up to 31
// characters: the world line and the row show 31 and nothing of the next slot.
TEST_F(LevelSelectTest, NamesFillingTheirSlotsAreCutAt31Characters) {
    open_disks();
    pc_cfg_set("unlock_all_levels", "true");
    std::memset(g_pc_preloaded_world_names[2], 'W', kCatalogueNameBytes);
    std::memset(g_pc_preloaded_names[20 - 1], 'N', kCatalogueNameBytes);
    std::memset(g_pc_preloaded_names[21 - 1], 'M', kCatalogueNameBytes);
    pc_set_start_level(19);
    GuardedFrame f(352, kFrameHeight);
    pc_level_select_overlay(f.frame());
    pc_cfg_set("unlock_all_levels", nullptr);

    const int left = 36;
    const int top = 59;
    const std::string world_line = "< " + std::string(31, 'W') + " >";
    const std::string row = "20. " + std::string(31, 'N');
    GuardedFrame expected(352, kFrameHeight);
    std::vector<uint32_t> pixels = f.pixels();
    std::copy(pixels.begin(), pixels.end(), expected.frame());
    pc_fill_rect(expected.frame(), left + 1, top + 18, 278, 7, kLevelSelectBackground);
    pc_fill_rect(expected.frame(), left + 1, top + 44, 262, 7, kLevelSelectBackground);
    draw_text(expected.frame(), left + (280 - 6 * 35) / 2, top + 18, world_line.c_str(), kLevelSelectAccent);
    draw_text(expected.frame(), left + 20, top + 44, row.c_str(), kLevelSelectUnlocked);
    EXPECT_EQ(expected.pixels(), f.pixels());
    EXPECT_TRUE(f.guards_intact());
}

// ---- HUD icons -----------------------------------------------------------------------------------

TEST_F(LevelSelectTest, IconsTakeTheirBoxesInOrderAndReportThem) {
    // Pixels of each icon that the other leaves untouched: the fast-forward icon's outline at its
    // box's (1, 1) and fill at (1, 2), the camera's outline at (7, 0) and fill at (22, 4).
    const struct {
        int ffwd, freecam;
        std::vector<Rect> rects;
        int ffwd_x, camera_x;  // -1: not drawn
    } cases[] = {
        {0, 0, {}, -1, -1},
        {1, 0, {{7, 7, 24, 18}}, 7, -1},
        {0, 1, {{7, 7, 24, 18}}, -1, 7},
        {1, 1, {{7, 7, 24, 18}, {35, 7, 24, 18}}, 7, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ffwd " << c.ffwd << " freecam " << c.freecam);
        show_flags(c.ffwd, c.freecam);
        GuardedFrame f(352, kFrameHeight);
        pc_hud_icons_overlay(f.frame());
        EXPECT_EQ(reported_rects(), c.rects);
        EXPECT_EQ(pc_hud_icons_active(), c.ffwd || c.freecam ? 1 : 0);
        for (const int x : {7, 35}) {
            EXPECT_EQ(f.at(x + 1, 8), x == c.ffwd_x ? kHudIconOutline : kBack);
            EXPECT_EQ(f.at(x + 1, 9), x == c.ffwd_x ? kHudIconFill : kBack);
            EXPECT_EQ(f.at(x + 7, 7), x == c.camera_x ? kHudIconOutline : kBack);
            EXPECT_EQ(f.at(x + 22, 11), x == c.camera_x ? kHudIconFill : kBack);
            EXPECT_EQ(f.at(x, 7), kBack);  // '.' in both maps
        }
    }
    g_hw_perf_overlay = 1;
    show_flags(0, 0);
    EXPECT_EQ(pc_hud_icons_active(), 1);
}

// The line at the top right, never left of x = 2; a frame too narrow for it (a 4:3 output is 330 pixels) gets its
// items whole on as many lines as it takes, each as full as fits, right-aligned, 9 pixels apart: each line reports
// its rectangle, and every rectangle lies inside the frame.
TEST_F(LevelSelectTest, PerformanceLineSitsAtTheRightAndWrapsWhereTheFrameIsNarrow) {
    const struct {
        int width;
        HwPerfAverages perf;
        std::vector<std::string> lines;
    } cases[] = {
        {352, {20000, 3456, 1200, 2100, 50}, {"FPS 50  GAME 13.2  RENDER 3.4  COMPOSE 1.2  PRESENT 2.1 MS"}},
        {330, {20000, 3456, 1200, 2100, 50}, {"FPS 50  GAME 13.2  RENDER 3.4  COMPOSE 1.2", "PRESENT 2.1 MS"}},
        // Three digits a second: 59 characters, whose rectangle is 356 pixels from x = 2 on.
        {358, {20000, 3456, 1200, 2100, 120}, {"FPS 120  GAME 13.2  RENDER 3.4  COMPOSE 1.2  PRESENT 2.1 MS"}},
        {356, {20000, 3456, 1200, 2100, 120}, {"FPS 120  GAME 13.2  RENDER 3.4  COMPOSE 1.2", "PRESENT 2.1 MS"}},
        // The host times add up past the step: the game's share is 0.
        {960, {5000, 3000, 1500, 900, 61}, {"FPS 61  GAME 0.0  RENDER 3.0  COMPOSE 1.5  PRESENT 0.9 MS"}},
        {200, {999, 0, 0, 0, 0}, {"FPS 0  GAME 0.9  RENDER 0.0", "COMPOSE 0.0  PRESENT 0.0 MS"}},
        // The largest averages: the host times' sum does not wrap, and the lines still fit.
        {352,
         {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu},
         {"FPS 2147483647  GAME 0.0  RENDER 4294967.2", "COMPOSE 4294967.2  PRESENT 4294967.2 MS"}},
        {330,
         {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu},
         {"FPS 2147483647  GAME 0.0  RENDER 4294967.2", "COMPOSE 4294967.2  PRESENT 4294967.2 MS"}},
        {130,
         {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu},
         {"FPS 2147483647", "GAME 0.0", "RENDER 4294967.2", "COMPOSE 4294967.2", "PRESENT 4294967.2 MS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << ": " << c.lines[0]);
        show_flags(0, 0);
        g_hw_perf = c.perf;
        g_hw_perf_overlay = 1;
        GuardedFrame f(c.width, kFrameHeight);
        pc_hud_icons_overlay(f.frame());
        GuardedFrame expected(c.width, kFrameHeight);
        std::vector<Rect> want;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const int n = static_cast<int>(c.lines[i].size());
            const int x = std::max(2, c.width - 6 * n - 6), y = 2 + 9 * static_cast<int>(i);
            want.push_back({x, y, 6 * n + 2, 9});
            pc_draw_text(expected.frame(), x + 1, y + 1, c.lines[i].c_str(), 1, kHudPerfShadow);
            pc_draw_text(expected.frame(), x, y, c.lines[i].c_str(), 1, kHudPerfText);
        }
        const std::vector<Rect> rects = reported_rects();
        EXPECT_EQ(rects, want);
        for (const Rect& r : rects) EXPECT_LE(r.x + r.w, c.width) << r.x << " + " << r.w;
        EXPECT_EQ(expected.pixels(), f.pixels());
        EXPECT_TRUE(f.guards_intact());
    }
}

// ---- Clipping ------------------------------------------------------------------------------------

TEST_F(LevelSelectTest, EverythingStaysInsideFramesOfAnySize) {
    open_disks({7, 8});
    write_profile("1, 2, 3, 61");
    pc_cfg_set("unlock_all_levels", "true");
    g_hw_perf = HwPerfAverages{20000, 3000, 1000, 2000, 50};
    g_hw_perf_overlay = 1;
    const struct {
        int width, height;
    } sizes[] = {{352, 282}, {960, 282}, {281, 282}, {100, 40}, {20, 300}, {1, 1}, {960, 1}, {1, 282}};
    for (const int level : {2, 30, 60, 62}) {
        pc_set_start_level(level);
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " level " << level);
            show_flags(1, 1);
            GuardedFrame f(s.width, s.height);
            pc_level_select_overlay(f.frame());
            pc_hud_icons_overlay(f.frame());
            EXPECT_TRUE(f.guards_intact());
        }
    }
    pc_cfg_set("unlock_all_levels", nullptr);
}

// ---- Golden images -------------------------------------------------------------------------------

TEST_F(LevelSelectTest, PanelInWorldTwoMatchesTheGoldenImage) {
    open_disks();
    write_profile("1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11");
    pc_set_start_level(12);
    GuardedFrame f(352, kFrameHeight);
    pc_level_select_overlay(f.frame());
    expect_golden("level_select_world2", f);
}

TEST_F(LevelSelectTest, PanelInAnExtraWorldMatchesTheGoldenImage) {
    open_disks({7});
    write_profile("61, 63");
    pc_set_start_level(62);
    GuardedFrame f(352, kFrameHeight);
    pc_level_select_overlay(f.frame());
    expect_golden("level_select_extra_world", f);
}

// The performance line over the top of the two outputs at the ends of the program's range, the 4:3 one (330
// pixels, where it takes two lines) and the widest: no text pixel in the frame's last three columns.
TEST_F(LevelSelectTest, PerformanceLineMatchesTheGoldenImagesAtTheNarrowestAndWidestOutputs) {
    g_hw_perf = HwPerfAverages{29500, 216, 31, 15700, 46};
    g_hw_perf_overlay = 1;
    for (const int width : {330, 960}) {
        SCOPED_TRACE(width);
        show_flags(0, 0);
        GuardedFrame f(width, 24);
        pc_hud_icons_overlay(f.frame());
        for (int y = 0; y < f.height(); ++y) {
            for (int x = width - 3; x < width; ++x) EXPECT_EQ(f.at(x, y), kBack) << x << ", " << y;
        }
        EXPECT_TRUE(f.guards_intact());
        expect_golden("perf_line_" + std::to_string(width), f);
    }
}

TEST_F(LevelSelectTest, HudMatchesTheGoldenImage) {
    show_flags(1, 1);
    g_hw_perf = HwPerfAverages{20000, 3456, 1200, 2100, 50};
    g_hw_perf_overlay = 1;
    GuardedFrame f(352, 32);
    pc_hud_icons_overlay(f.frame());
    expect_golden("hud_icons", f);
}

}  // namespace
