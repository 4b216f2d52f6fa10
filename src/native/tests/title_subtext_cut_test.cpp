// The title subtext's line buffer: a level name too long for it ends the line at 79 characters.
// The catalogue keeps names of at most 31 characters, so no name it reads ever reaches the cut;
// to see the cut at all this test stands in for what the subtext reads of the title menu and the
// catalogue. It links only while nothing it takes from the native archive needs the real ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/machine_state.h"
#include "machine/register_map.h"
#include "native/level_catalogue.h"
#include "native/overlay_text.h"
#include "native/title_menu.h"

int g_pc_menu_visible = 1;
int g_menu_continue_x = 0;
int g_menu_continue_y = 0;

int pc_menu_continue_level(void) { return 12; }
int pc_level_split(int, int* world, int* index) {
    if (world != nullptr) *world = 1;
    if (index != nullptr) *index = 2;
    return 1;
}
const char* pc_static_level_name(int) {
    static const std::string name(200, 'N');
    return name.c_str();
}
int pc_extra_worlds_available(void) { return 0; }

namespace {

constexpr uint32_t kBack = 0xFF000000;

TEST(TitleSubtextCutTest, ALongNameEndsTheLineAt79Characters) {
    std::memset(&g_state, 0, sizeof g_state);
    g_state.mode = 1;
    g_state.custom[hw::kCop1lch >> 1] = 0x0000;
    g_state.custom[hw::kCop1lcl >> 1] = 0x8302;
    pc_overlay_set_dims(960, 282);
    std::vector<uint32_t> frame(960 * 282, kBack);
    pc_menu_subtext_overlay(frame.data());

    std::vector<uint32_t> want(960 * 282, kBack);
    draw_text(want.data(), 6 + 304, 40, std::string(79, 'N').c_str(), 0xFFD8E8C0);
    EXPECT_EQ(frame, want);
    pc_overlay_set_dims(0, 0);
}

}  // namespace
