// The title subtext: when it shows, where its two lines go at 352 and wider, and how its colour
// follows the line's palette brightness.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/machine_state.h"
#include "machine/register_map.h"
#include "native/overlay_text.h"
#include "native/tests/support/title_standins.h"
#include "native/title_menu.h"

namespace {

constexpr uint32_t kBack = 0xFF000000;

void set_cop1lc(uint32_t address) {
    g_state.custom[hw::kCop1lch >> 1] = static_cast<uint16_t>(address >> 16);
    g_state.custom[hw::kCop1lcl >> 1] = static_cast<uint16_t>(address);
}

class TitleSubtextTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&g_state, 0, sizeof g_state);
        g_state.mode = 1;
        set_cop1lc(0x8302);
        g_pc_menu_visible = 1;
        g_menu_continue_x = 48;
        g_menu_continue_y = 100;
        TitleStandIns::continue_level = 13;
        TitleStandIns::world = 1;
        TitleStandIns::index = 2;
        TitleStandIns::name = "Ice Caves";
        TitleStandIns::extra_worlds = 0;
        TitleStandIns::luma = 255;
    }
    void TearDown() override { pc_overlay_set_dims(0, 0); }

    std::vector<uint32_t> draw(int width) {
        pc_overlay_set_dims(width, 282);
        std::vector<uint32_t> frame(static_cast<size_t>(width) * 282, kBack);
        pc_menu_subtext_overlay(frame.data());
        return frame;
    }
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
        TitleStandIns::extra_worlds = c.extra_worlds;
        const std::vector<uint32_t> frame = draw(c.width);

        std::vector<uint32_t> want(static_cast<size_t>(c.width) * 282, kBack);
        if (c.continue_x >= 0) {
            draw_text(want.data(), c.continue_x + 6 + c.offset, 140, "ICE CAVES (W2L3)", 0xFFD8E8C0);
        }
        if (c.extra_worlds > 0) {
            draw_text(want.data(), 238 + c.offset, 168, "DISK.4 LOADED", 0xFFD8E8C0);
        }
        EXPECT_EQ(frame, want);
    }
}

TEST_F(TitleSubtextTest, EachLineTakesItsOwnLinesBrightnessAndLongNamesAreCut) {
    TitleStandIns::luma = 0;
    TitleStandIns::extra_worlds = 0;
    const std::vector<uint32_t> dark = draw(352);
    EXPECT_EQ(TitleStandIns::luma_line, 140);
    std::vector<uint32_t> want(352 * 282, kBack);
    draw_text(want.data(), 54, 140, "ICE CAVES (W2L3)", 0xFF000000);
    EXPECT_EQ(dark, want) << "black on black";

    // A name too long for the line buffer ends the line at 79 characters.
    TitleStandIns::luma = 255;
    TitleStandIns::name = std::string(200, 'N');
    g_menu_continue_x = 0;
    g_menu_continue_y = 0;
    const std::vector<uint32_t> frame = draw(960);
    std::vector<uint32_t> wide(960 * 282, kBack);
    pc_overlay_set_dims(960, 282);
    draw_text(wide.data(), 6 + 304, 40, std::string(79, 'N').c_str(), 0xFFD8E8C0);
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
