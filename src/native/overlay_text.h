// Host overlays drawn into the output frame: the built-in 5 x 7 font, filled rectangles, scaled
// text, the toast and the title subtext. Every pixel is 32-bit ARGB, row stride = the overlay
// width, and is clipped to the overlay's size.
#pragma once

#include <cstdint>

// ---- Overlay size ----------------------------------------------------------------------------

constexpr int kOverlayDefaultWidth = 352;
constexpr int kOverlayDefaultHeight = 282;

// The size of the frame the overlays draw into; 0 or less selects 352 or 282.
void pc_overlay_set_dims(int width, int height);
int pc_overlay_w(void);
int pc_overlay_h(void);

// ---- Primitives ------------------------------------------------------------------------------

// Space ! " ' , - . 0-9 : ? ( ) A-Z (glyphs 0-46), then > < / + (47-50), which the menu's marker,
// the level-select panel's arrows and hint and the binding texts draw.
constexpr int kFontGlyphs = 51;
constexpr int kFontRows = 7;
constexpr int kFontColumns = 5;

// The glyph of a character (lower case as upper case), or -1 when the font has none.
int glyph_idx(char c);
// Row bits of a glyph, row 0 first; bit 4 is the leftmost column.
const uint8_t* pc_font_glyph(int glyph);

// Fills the clipped rectangle; nothing for a width or height of 0 or less.
void pc_fill_rect(uint32_t* frame, int x, int y, int w, int h, uint32_t colour);
// Draws text with each font bit as a scale x scale block (0 or less counts as 1); the pen moves
// 6 x scale per character, also past characters without a glyph. Returns the pen after the text.
int pc_draw_text(uint32_t* frame, int x, int y, const char* text, int scale, uint32_t colour);
// Unscaled text.
int draw_text(uint32_t* frame, int x, int y, const char* text, uint32_t colour);

// ---- Toast -----------------------------------------------------------------------------------

constexpr int kToastCapacity = 96;  // bytes, so at most 95 characters
constexpr int kToastFrames = 160;
constexpr uint32_t kToastAccentWarning = 0xFFFF6048;
constexpr uint32_t kToastAccentNormal = 0xFF60FF80;
constexpr uint32_t kToastBackground = 0xFF101830;

// Shows the text (null counts as empty, cut at 95 characters) for 160 frames, replacing any
// toast showing.
void pc_toast_show(const char* text, int warning);
// 1 while frames are left and the text is not empty. Safe from any thread.
int pc_toast_visible(void);
// Counts one frame down and draws the box near the top; once per presented frame.
void pc_toast_overlay(uint32_t* frame);

// A consistent copy of the toast, for readers on other threads and for tests.
struct PcToastView {
    char text[kToastCapacity];
    int frames_left;
    uint32_t accent;
};
PcToastView pc_toast_view(void);

// ---- Title subtext ---------------------------------------------------------------------------

// The continue level under the title menu's CONTINUE item and "DISK.4 LOADED" when extra worlds
// were found, fading with the title screen's palette.
void pc_menu_subtext_overlay(uint32_t* frame);
// The subtext colour for a line's palette brightness (0-255).
uint32_t pc_subtext_colour(int luma);

// What the title subtext reads: the display decoder's line brightness through the native hook
// table (native/native_hooks.h), and the title menu's state (native/title_menu.h: the menu is
// shown, where its CONTINUE label was drawn, the level CONTINUE starts).
// The level catalogue's world split, level names and extra worlds: native/level_catalogue.h.
