/*
 * Draws the level-select panel into the output frame from the profile's start level. The level is
 * split into a world and an index, and a centred box is sized to that world's level count. Into it
 * go the title, the world name between arrows, one numbered row per level, and a control hint.
 * Locked levels show a placeholder instead of their name, the row at the index is drawn in the
 * accent colour with a marker, and completed levels get a small two-tone square. Nothing is kept
 * between calls, so each frame shows the profile as it stands.
 */
#include "menus/level_select.h"

#include <algorithm>
#include <cstdio>

#include "frame/bringup.h"
#include "native/level_catalogue.h"
#include "native/overlay_text.h"
#include "native/profile.h"

namespace {

// Names are read through a precision, so a name array without its terminating zero cannot carry
// a read past the name.
constexpr int kNameChars = kCatalogueNameBytes - 1;
// "%2d. " and a name; "< " and " >" around a world name.
constexpr int kRowBytes = kCatalogueNameBytes + 8;
// "< " and " >" add four characters to a name of at most kNameChars, which leaves exactly one byte
// for the terminator.
constexpr int kWorldLineBytes = kCatalogueNameBytes + 4;

constexpr int kTitleX = 8;
constexpr int kTitleY = 5;
constexpr int kWorldLineY = 18;
constexpr int kFirstRowY = 33;
constexpr int kMarkerX = 8;
constexpr int kRowTextX = 20;
constexpr int kMarkX = 264;
constexpr int kMarkSize = 6;
constexpr int kHintFromBottom = 12;
constexpr int kGlyphAdvance = 6;

// The bottom and right strips sit at height - 1 and width - 1, so the frame lies on the filled
// box's outermost pixels and not outside it.
void draw_border(uint32_t* frame, int left, int top, int width, int height, uint32_t colour) {
    pc_fill_rect(frame, left, top, width, 1, colour);
    pc_fill_rect(frame, left, top + height - 1, width, 1, colour);
    pc_fill_rect(frame, left, top, 1, height, colour);
    pc_fill_rect(frame, left + width - 1, top, 1, height, colour);
}

}  // namespace

void pc_level_select_overlay(uint32_t* frame) {
    if (g_level_select_visible == 0 || frame == nullptr) return;

    int world = 0;
    int index = 0;
    pc_level_split(pc_get_start_level(), &world, &index);
    // A world out of range falls back to world 0. The index is then clamped to the world's rows;
    // max(levels - 1, 0) keeps the range valid for a world with no levels, so the index becomes 0.
    if (world < 0 || world >= pc_num_worlds_ui()) world = 0;
    const int levels = pc_levels_in_world(world);
    index = std::clamp(index, 0, std::max(levels - 1, 0));

    // Example: a world of 10 levels gives 11 * 10 + 54 = 164 pixels of height, centred vertically
    // on the overlay.
    const int height = kLevelSelectRowHeight * levels + kLevelSelectChrome;
    const int left = (pc_overlay_w() - kLevelSelectWidth) / 2;
    const int top = (pc_overlay_h() - height) / 2;
    pc_fill_rect(frame, left, top, kLevelSelectWidth, height, kLevelSelectBackground);
    draw_border(frame, left, top, kLevelSelectWidth, height, kLevelSelectAccent);

    draw_text(frame, left + kTitleX, top + kTitleY, "LEVEL SELECT", kLevelSelectTitle);
    char world_line[kWorldLineBytes];
    const int world_chars = std::snprintf(world_line, sizeof world_line, "< %.*s >", kNameChars, pc_world_name(world));
    // snprintf returns the length it wanted, or a negative value on error, so this is clamped to
    // what the buffer holds. The centring then uses the characters actually drawn at 6 pixels
    // each.
    const int world_len = std::clamp(world_chars, 0, kWorldLineBytes - 1);
    draw_text(frame, left + ((kLevelSelectWidth - kGlyphAdvance * world_len) >> 1), top + kWorldLineY, world_line,
              kLevelSelectAccent);

    const int first = pc_world_first_level(world);
    for (int j = 0; j < levels; ++j) {
        const int level = first + j;
        const int y = top + kFirstRowY + kLevelSelectRowHeight * j;
        const bool unlocked = pc_profile_unlocked(level) != 0;
        char row[kRowBytes];
        std::snprintf(row, sizeof row, "%2d. %.*s", level, kNameChars,
                      unlocked ? pc_static_level_name(level) : "??????");
        uint32_t colour = unlocked ? kLevelSelectUnlocked : kLevelSelectLocked;
        if (j == index) {
            colour = kLevelSelectAccent;
            draw_text(frame, left + kMarkerX, y, ">", kLevelSelectAccent);
        }
        draw_text(frame, left + kRowTextX, y, row, colour);
        if (pc_profile_completed(level) != 0) {
            pc_fill_rect(frame, left + kMarkX, y + 1, kMarkSize, kMarkSize, kLevelSelectMarkFrame);
            pc_fill_rect(frame, left + kMarkX + 1, y + 2, kMarkSize - 2, kMarkSize - 2, kLevelSelectMarkInside);
        }
    }

    draw_text(frame, left + 8, top + height - kHintFromBottom, "FIRE START  UP/DN LEVEL  L/R WORLD  ESC CLOSE",
              kLevelSelectHint);
}
