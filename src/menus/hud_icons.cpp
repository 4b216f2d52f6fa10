#include <algorithm>
#include <cstdio>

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

void draw_perf_line(uint32_t* frame) {
    const HwPerfAverages perf = g_hw_perf;
    // The three host times may add up past the step they are measured in; the game's share is
    // then 0. Added in 64 bits so that large averages cannot wrap.
    const uint64_t host = static_cast<uint64_t>(perf.render_us) + perf.compose_us + perf.present_us;
    const uint32_t game = host >= perf.game_step_us ? 0 : static_cast<uint32_t>(perf.game_step_us - host);
    auto whole = [](uint32_t us) { return us / 1000; };
    auto tenth = [](uint32_t us) { return (us % 1000) / 100; };
    char line[kHudPerfCapacity];
    const int written =
        std::snprintf(line, sizeof line, "FPS %d  GAME %u.%u  RENDER %u.%u  COMPOSE %u.%u  PRESENT %u.%u MS",
                      static_cast<int>(perf.frames_per_second), whole(game), tenth(game), whole(perf.render_us),
                      tenth(perf.render_us), whole(perf.compose_us), tenth(perf.compose_us), whole(perf.present_us),
                      tenth(perf.present_us));
    const int chars = std::clamp(written, 0, kHudPerfCapacity - 1);
    const int x = std::max(kPerfX, pc_overlay_w() - kGlyphAdvance * chars - 6);
    pc_draw_text(frame, x + 1, kPerfY + 1, line, 1, kHudPerfShadow);
    pc_draw_text(frame, x, kPerfY, line, 1, kHudPerfText);
    hw_overlay_rect(x, kPerfY, kGlyphAdvance * chars + 2, kPerfHeight);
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
