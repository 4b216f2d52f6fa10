// The display decoder: once per presented frame it walks the game's copper list, keeps for every
// output line the display registers and colours in force there, and fetches that line's
// bitplanes into the 352 x 282 game frame. Only what the game's display uses is modelled:
// low-resolution lines of one to six planes, Extra Half-Brite, the game's one dual-playfield
// layout, horizontal scroll, modulos and mid-frame pointer and colour changes.
//
// Main thread only, inside the present step while the game thread is parked: nothing is locked.
#pragma once

#include <cstdint>

inline constexpr int kDisplayWidth = 352;
inline constexpr int kDisplayLines = 282;
inline constexpr int kDisplayMaxAnchors = 290;
inline constexpr int kDisplayPlanes = 6;

// The registers and colours in force on one output line.
struct ScanLine {
    uint16_t bplcon0;
    uint16_t bplcon1;
    int16_t bpl1mod;
    int16_t bpl2mod;
    uint16_t ddfstrt;
    uint16_t ddfstop;
    uint16_t diwstrt;
    uint16_t diwstop;
    uint32_t colors[32];  // ARGB
};

// From `line` on, the planes in `mask` (bit i: plane i + 1) take the given pointers.
struct PlaneAnchor {
    int line;
    uint32_t pointers[kDisplayPlanes];  // 0 for a plane not reloaded
    uint8_t mask;
};

// Rebuilt by every decode; the widescreen scene builder reads them. Anchors are in line order.
extern ScanLine g_scan[kDisplayLines];
extern PlaneAnchor g_anchors[kDisplayMaxAnchors];
extern int g_nanchors;

// Frames of delay between chip RAM and the decoded picture (the setting render_delay, which the
// bring-up stores here; default 1). 0 or less decodes live memory; above 3 acts as 3.
extern int g_native_render_delay;

// Decodes one frame into the host framebuffer. The argument has no effect.
void native_render_frame(int ignored);

// Per-line readers. Lines outside 0-281 give the stated fallbacks and write nothing.
uint32_t native_scanline_bgcolor(int line);  // colour 0, opaque; 0xFF000000 outside
int native_scanline_palette_luma(int line);  // largest colour byte of the 32 colours; 255 outside
uint32_t native_scanline_color0(int line);   // colour 0 as 0x00RRGGBB; 0 outside
int native_scanline_info(int line, uint16_t* bplcon0, uint16_t* bplcon1, int32_t* bpl1mod, int32_t* bpl2mod,
                         uint16_t* ddfstrt);
int native_scanline_ddf(int line, uint16_t* ddfstrt, uint16_t* ddfstop);
int native_scanline_diw(int line, uint16_t* diwstrt, uint16_t* diwstop);

// The fetch record of an ordinary line with planes (other lines keep an earlier frame's): the
// plane count, or 0 outside 0-281.
int native_render_line_info(int line, uint32_t pointers[kDisplayPlanes], int32_t* xoff, int32_t* scroll,
                            int32_t* width);

// Output column x of a line in level coordinates, from the game's camera: 1, or 0 outside 0-281
// or without a valid camera view.
int native_diag_mapping(int line, int x, int32_t* camera_x, int32_t* scroll, int32_t* xoff, int32_t* tile_x,
                        int32_t* level_x);

// The standard display window of the widescreen set-up: left 6, width 325.
void native_std_display_window(int32_t* left, int32_t* width);
