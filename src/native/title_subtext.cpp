// The title subtext. Kept apart from the primitives: it reads the title menu and the level
// catalogue, so a program links it only once those are present.
#include <cstdint>
#include <cstdio>

#include "machine/machine_state.h"
#include "machine/registers.h"
#include "native/level_catalogue.h"
#include "native/native_hooks.h"
#include "native/overlay_text.h"
#include "native/title_menu.h"

namespace {

constexpr uint32_t kTitleCopperList = 0x8302;
constexpr int kGameplayMode = 2;
constexpr int kMenuPageWidth = 352;

// The menu page is centred in a wider frame.
int64_t menu_offset(void) { return pc_overlay_w() > 350 ? (pc_overlay_w() - kMenuPageWidth) / 2 : 0; }

void draw_faded(uint32_t* frame, int64_t x, int64_t y, const char* text) {
    // Lines off the frame draw nothing; this also keeps far-off positions out of int range.
    if (y <= -kFontRows || y >= pc_overlay_h() || x >= pc_overlay_w() || x < -6 * 80) return;
    const int line = static_cast<int>(y);
    draw_text(frame, static_cast<int>(x), line, text, pc_subtext_colour(native_hook_palette_luma(line)));
}

}  // namespace

uint32_t pc_subtext_colour(int luma) {
    const int64_t l = luma < 0 ? 0 : (luma > 255 ? 255 : luma);
    if (255 * l >= 51200) return 0xFFD8E8C0u;
    const int64_t f = 255 * l / 200;
    const uint32_t r = static_cast<uint32_t>(f * 216 / 255);
    const uint32_t g = static_cast<uint32_t>(f * 232 / 255);
    const uint32_t b = static_cast<uint32_t>(f * 192 / 255);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

void pc_menu_subtext_overlay(uint32_t* frame) {
    if (frame == nullptr || g_pc_menu_visible == 0) return;
    if (g_state.mode == kGameplayMode || hw_get_cop1lc() != kTitleCopperList) return;
    if (g_menu_continue_x >= 0) {
        const int level = pc_menu_continue_level();
        int world = 0;
        int index = 0;
        pc_level_split(level, &world, &index);
        const char* name = pc_static_level_name(level);
        char line[80];
        std::snprintf(line, sizeof line, "%s (W%dL%d)", name != nullptr ? name : "?", world + 1, index + 1);
        draw_faded(frame, static_cast<int64_t>(g_menu_continue_x) + 6 + menu_offset(),
                   static_cast<int64_t>(g_menu_continue_y) + 40, line);
    }
    if (pc_extra_worlds_available() > 0) {
        draw_faded(frame, 238 + menu_offset(), 168, "DISK.4 LOADED");
    }
}
