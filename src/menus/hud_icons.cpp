#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "host/presentation.h"
#include "menus/level_select.h"
#include "native/overlay_text.h"
#include "widescreen/free_camera.h"

namespace {

// Pixel maps, row 0 at the top of the box: 'D' outline, 'W' fill, '.' untouched.
// clang-format off
constexpr const char* kFastForward[kHudIconHeight] = {
    "........................",
    "DDD.....DDD.......DDDD..",
    "DWDD....DWDD......DWWD..",
    "DWWDD...DWWDD.....DWWD..",
    "DWWWDD..DWWWDD....DWWD..",
    "DWWWWDD.DWWWWDD...DWWD..",
    "DWWWWWDDDWWWWWDD..DWWD..",
    "DWWWWWWDDWWWWWWDD.DWWD..",
    "DWWWWWWWDWWWWWWWDDDWWD..",
    "DWWWWWWWWWWWWWWWWDDWWD..",
    "DWWWWWWWDWWWWWWWDDDWWD..",
    "DWWWWWWDDWWWWWWDD.DWWD..",
    "DWWWWWDDDWWWWWDD..DWWD..",
    "DWWWWDD.DWWWWDD...DWWD..",
    "DWWWDD..DWWWDD....DWWD..",
    "DWWDD...DWWDD.....DWWD..",
    "DWDD....DWDD......DDDD..",
    "DDD.....DDD.............",
};

constexpr const char* kCamera[kHudIconHeight] = {
    ".......DDDDDDDDDD.......",
    ".......DWWWWWWWWD.......",
    ".......DWWWWWWWWD.......",
    "DDDDDDDDWWWWWWWWDDDDDDDD",
    "DWWWWWWWWWWWWWWWWWWWWWWD",
    "DWWWWWWWWWWWWWWWWWWWWWWD",
    "DWWWWWWWWWWWWWWWWWWWWWWD",
    "DWWWWWWWWWWWWWWWWWWWWWWD",
    "DWWWWWWWWWWDDDWWWWWWWWWD",
    "DWWWWWWWWWDDDDDWWWWWWWWD",
    "DWWWWWWWWWDDDDDWWWWWWWWD",
    "DWWWWWWWWWDDDDDWWWWWWWWD",
    "DWWWWWWWWWWDDDWWWWWWWWWD",
    "DWWWWWWWWWWWWWWWWWWWWWWD",
    "DWWWWWWWWWWWWWWWWWWWWWWD",
    "DWWWWWWWWWWWWWWWWWWWWWWD",
    "DWWWWWWWWWWWWWWWWWWWWWWD",
    "DDDDDDDDDDDDDDDDDDDDDDDD",
};

// clang-format on

constexpr int kPerfX = 2;
constexpr int kPerfY = 2;
constexpr int kPerfHeight = 9;
constexpr int kGlyphAdvance = 6;

// Each pixel goes through the clipped fill, so a box partly off the frame draws its visible part.
void draw_icon(uint32_t* frame, int left, const char* const* map) {
    for (int row = 0; row < kHudIconHeight; ++row) {
        for (int column = 0; column < kHudIconWidth; ++column) {
            const char c = map[row][column];
            if (c == '.') continue;
            pc_fill_rect(frame, left + column, kHudIconTop + row, 1, 1, c == 'D' ? kHudIconOutline : kHudIconFill);
        }
    }
    hw_overlay_rect(left, kHudIconTop, kHudIconWidth, kHudIconHeight);
}

// A line fits when its rectangle (the text, its shadow and a pixel on each side) does, from x = 2 at the least.
bool perf_line_fits(int chars) { return kPerfX + kGlyphAdvance * chars + 2 <= pc_overlay_w(); }

void draw_perf_text(uint32_t* frame, const std::string& text, int y) {
    const int chars = static_cast<int>(text.size());
    const int x = std::max(kPerfX, pc_overlay_w() - kGlyphAdvance * chars - 6);
    pc_draw_text(frame, x + 1, y + 1, text.c_str(), 1, kHudPerfShadow);
    pc_draw_text(frame, x, y, text.c_str(), 1, kHudPerfText);
    hw_overlay_rect(x, y, kGlyphAdvance * chars + 2, kPerfHeight);
}

// One line at the top right; in a frame too narrow for it (a 4:3 output is 330 pixels), its items, each kept
// whole, on as many lines as it takes, each as full as fits, right-aligned one under the other.
void draw_perf_line(uint32_t* frame) {
    const HwPerfAverages perf = g_hw_perf;
    // The three host times may add up past the step they are measured in; the game's share is then 0. Added in
    // 64 bits so that large averages cannot wrap.
    const uint64_t host = static_cast<uint64_t>(perf.render_us) + perf.compose_us + perf.present_us;
    const uint32_t game = host >= perf.game_step_us ? 0 : static_cast<uint32_t>(perf.game_step_us - host);
    const struct {
        const char* name;
        uint32_t us;
    } times[] = {
        {"GAME", game}, {"RENDER", perf.render_us}, {"COMPOSE", perf.compose_us}, {"PRESENT", perf.present_us}};
    char item[32];
    std::snprintf(item, sizeof item, "FPS %d", static_cast<int>(perf.frames_per_second));
    std::string line = item;
    int y = kPerfY;
    for (std::size_t i = 0; i < std::size(times); ++i) {
        std::snprintf(item, sizeof item, "%s %u.%u%s", times[i].name, times[i].us / 1000, (times[i].us % 1000) / 100,
                      i + 1 == std::size(times) ? " MS" : "");
        const std::string longer = line + "  " + item;
        if (perf_line_fits(static_cast<int>(longer.size()))) {
            line = longer;
            continue;
        }
        draw_perf_text(frame, line, y);
        y += kPerfHeight;
        line = item;
    }
    draw_perf_text(frame, line, y);
}

}  // namespace

void pc_hud_icons_overlay(uint32_t* frame) {
    if (frame == nullptr) return;
    int left = kHudIconFirstX;
    if (hw_ffwd_active() != 0) {
        draw_icon(frame, left, kFastForward);
        left += kHudIconStep;
    }
    if (pc_freecam_active() != 0) draw_icon(frame, left, kCamera);
    if (g_hw_perf_overlay != 0) draw_perf_line(frame);
}

int pc_hud_icons_active(void) {
    return hw_ffwd_active() != 0 || pc_freecam_active() != 0 || g_hw_perf_overlay != 0 ? 1 : 0;
}
