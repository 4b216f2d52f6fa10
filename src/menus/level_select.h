// The level-select panel and the HUD icons: two overlays the present step draws into the output
// frame (pc_overlay_w() x pc_overlay_h(), every pixel clipped to it) from current state, keeping
// nothing between frames. The host input's arrow keys move the selection through
// pc_profile_try_select; the title menu's LEVEL SELECT loop shows and hides the panel.
#pragma once

#include <cstdint>

#include "native/title_menu.h"

// Colours (ARGB).
inline constexpr uint32_t kLevelSelectBackground = 0xFF101830;
inline constexpr uint32_t kLevelSelectAccent = 0xFFFFD040;  // border, world line, selected row, marker
inline constexpr uint32_t kLevelSelectTitle = 0xFFB0C0FF;
inline constexpr uint32_t kLevelSelectUnlocked = 0xFFB0B0B0;
inline constexpr uint32_t kLevelSelectLocked = 0xFF606070;
inline constexpr uint32_t kLevelSelectHint = 0xFF808080;
inline constexpr uint32_t kLevelSelectMarkFrame = 0xFF40C040;
inline constexpr uint32_t kLevelSelectMarkInside = 0xFF70E070;
inline constexpr uint32_t kHudIconOutline = 0xFF202020;
inline constexpr uint32_t kHudIconFill = 0xFFFFFFFF;
inline constexpr uint32_t kHudPerfText = 0xFF80FF80;
inline constexpr uint32_t kHudPerfShadow = 0xFF000000;

// The panel's size: 280 wide, 11 pixels a level row plus 54.
inline constexpr int kLevelSelectWidth = 280;
inline constexpr int kLevelSelectRowHeight = 11;
inline constexpr int kLevelSelectChrome = 54;
// HUD icon boxes: 24 x 18 at y = 7, the first at x = 7, the next 28 pixels on.
inline constexpr int kHudIconWidth = 24;
inline constexpr int kHudIconHeight = 18;
inline constexpr int kHudIconTop = 7;
inline constexpr int kHudIconFirstX = 7;
inline constexpr int kHudIconStep = 28;

// Draws the panel while g_level_select_visible (native/title_menu.h) is set.
void pc_level_select_overlay(uint32_t* frame);
// Draws the fast-forward and free-camera icons and the performance line when they are on, and
// reports each item's rectangle to the present step (hw_overlay_rect).
void pc_hud_icons_overlay(uint32_t* frame);
// 1 when fast-forward, the free camera or the performance overlay is on.
int pc_hud_icons_active(void);
