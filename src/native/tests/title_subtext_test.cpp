// The title subtext: when it shows, where its two lines go at 352 and wider, and how its colour
// follows the line's palette brightness. The CONTINUE level comes from the profile and its name
// from the catalogue of synthetic disks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "images/disk_boot.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/machine_state.h"
#include "machine/register_map.h"
#include "machine/tests/support/machine_fixture.h"
#include "native/level_catalogue.h"
#include "native/native_hooks.h"
#include "native/overlay_text.h"
#include "native/profile.h"
#include "native/title_menu.h"

namespace {

constexpr uint32_t kBack = 0xFF000000;
// Levels 1-11 completed: CONTINUE starts level 12, the third of world 2.
constexpr const char* kContinueLine = "BASALT PATH 3 (W2L3)";

// The display decoder's line brightness, as the frame room hands it over the native hook table.
int s_luma = 255;      // every line's
int s_luma_line = -1;  // the last line asked for
int palette_luma(int line) {
    s_luma_line = line;
    return s_luma;
}

void set_cop1lc(uint32_t address) {
    g_state.custom[hw::kCop1lch >> 1] = static_cast<uint16_t>(address >> 16);
    g_state.custom[hw::kCop1lcl >> 1] = static_cast<uint16_t>(address);
}

class TitleSubtextTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        native_title_menu_reset();
        pc_profile_forget();
        test_support::write_text("profile.json", "{\"completed\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]}");
        open_disks(0);
        g_state.mode = 1;
        set_cop1lc(0x8302);
        g_pc_menu_visible = 1;
        g_menu_continue_x = 48;
        g_menu_continue_y = 100;
        s_luma = 255;
        s_luma_line = -1;
        NativeHooks hooks{};
        hooks.scanline_palette_luma = palette_luma;
        pc_set_native_hooks(&hooks);
    }
    void TearDown() override {
        pc_overlay_set_dims(0, 0);
        pc_set_native_hooks(nullptr);
        disk_boot_close();
        pc_level_catalogue_forget();
        pc_profile_forget();
        native_title_menu_reset();
        MachineTest::TearDown();
    }

    // Synthetic disks with this many extra worlds on Disk.4, opened; the catalogue forgotten.
    void open_disks(int extra_worlds) {
        disk_boot_close();
        SyntheticDiskOptions options;
        for (int w = 0; w < extra_worlds; ++w) options.extra_worlds.push_back(7 + w);
        const std::filesystem::path folder =
            std::filesystem::path(dir_.path()) / ("disks" + std::to_string(++disk_sets_));
        ASSERT_EQ(open_synthetic_disks(folder, options), 0);
        pc_level_catalogue_forget();
    }

    std::vector<uint32_t> draw(int width) {
        pc_overlay_set_dims(width, 282);
        std::vector<uint32_t> frame(static_cast<size_t>(width) * 282, kBack);
        pc_menu_subtext_overlay(frame.data());
        return frame;
    }

    int disk_sets_ = 0;
};

TEST_F(TitleSubtextTest, ColourFollowsThePaletteBrightness) {
    const struct {
        int luma;
        uint32_t colour;
    } cases[] = {
        {0, 0xFF000000},    // fading in from black: black text
        {100, 0xFF6B735F},  // f = 127: 127 x 216 / 255, 127 x 232 / 255, 127 x 192 / 255
        {200, 0xFFD8E8C0},  // f = 255 below the threshold gives the same colour
        {201, 0xFFD8E8C0}, {255, 0xFFD8E8C0}, {-5, 0xFF000000}, {999, 0xFFD8E8C0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.luma);
        EXPECT_EQ(pc_subtext_colour(c.luma), c.colour);
    }
}

TEST_F(TitleSubtextTest, ShowsOnlyWhileTheTitleMenuIsUpOnItsCopperList) {
    const struct {
        const char* what;
        int visible;
        uint32_t mode;
        uint32_t cop1lc;
        bool draws;
    } cases[] = {
        {"title menu", 1, 1, 0x8302, true},
        {"menu hidden", 0, 1, 0x8302, false},
        {"gameplay", 1, 2, 0x8302, false},
        {"boot flow", 1, 0, 0x8302, true},
        {"another copper list", 1, 1, 0x8402, false},
        {"high word set", 1, 1, 0x18302, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_pc_menu_visible = c.visible;
        g_state.mode = c.mode;
        set_cop1lc(c.cop1lc);
        const std::vector<uint32_t> frame = draw(352);
        EXPECT_EQ(frame != std::vector<uint32_t>(352 * 282, kBack), c.draws);
    }
}

TEST_F(TitleSubtextTest, LinesGoUnderContinueAndAtTheDiskLineCentredInWiderFrames) {
    const struct {
        const char* what;
        int width;
        int continue_x;
        int extra_worlds;
        int offset;  // (width - 352) / 2 when wider than 350
    } cases[] = {
        {"352 wide", 352, 48, 0, 0},
        {"352 wide with Disk.4", 352, 48, 2, 0},
        {"960 wide with Disk.4", 960, 48, 1, 304},
        {"351 wide is not moved", 351, 48, 1, 0},
        {"CONTINUE not drawn yet", 352, -1, 1, 0},
        {"CONTINUE not drawn, no Disk.4", 600, -1, 0, 124},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_menu_continue_x = c.continue_x;
        open_disks(c.extra_worlds);
        const std::vector<uint32_t> frame = draw(c.width);

        std::vector<uint32_t> want(static_cast<size_t>(c.width) * 282, kBack);
        if (c.continue_x >= 0) {
            draw_text(want.data(), c.continue_x + 6 + c.offset, 140, kContinueLine, 0xFFD8E8C0);
        }
        if (c.extra_worlds > 0) {
            draw_text(want.data(), 238 + c.offset, 168, "DISK.4 LOADED", 0xFFD8E8C0);
        }
        EXPECT_EQ(frame, want);
    }
}

TEST_F(TitleSubtextTest, EachLineTakesItsOwnLinesBrightnessAtItsPlaceInWiderFrames) {
    s_luma = 0;
    const std::vector<uint32_t> dark = draw(352);
    EXPECT_EQ(s_luma_line, 140);
    std::vector<uint32_t> want(352 * 282, kBack);
    draw_text(want.data(), 54, 140, kContinueLine, 0xFF000000);
    EXPECT_EQ(dark, want) << "black on black";

    // CONTINUE in the top left corner, centred in a frame 960 wide. (A name too long for the line
    // buffer is cut by title_subtext_cut_test: the catalogue holds none that long.)
    s_luma = 255;
    g_menu_continue_x = 0;
    g_menu_continue_y = 0;
    const std::vector<uint32_t> frame = draw(960);
    std::vector<uint32_t> wide(960 * 282, kBack);
    pc_overlay_set_dims(960, 282);
    draw_text(wide.data(), 6 + 304, 40, kContinueLine, 0xFFD8E8C0);
    EXPECT_EQ(frame, wide);
}

TEST_F(TitleSubtextTest, APositionFarOffTheFrameDrawsNothing) {
    const struct {
        int x;
        int y;
    } cases[] = {{INT32_MAX, 100}, {48, INT32_MAX}, {INT32_MIN, 100}, {48, INT32_MIN}};
    for (const auto& c : cases) {
        g_menu_continue_x = c.x;
        g_menu_continue_y = c.y;
        EXPECT_EQ(draw(352), std::vector<uint32_t>(352 * 282, kBack));
    }
}

}  // namespace
