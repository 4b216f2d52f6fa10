// The widescreen scene builder: in gameplay it redraws the playfield band for any output width
// from the level's tile map in guest memory and the capture records of the frame's objects,
// characters, static builds, rope, water, player and banner. It fills the indexed-pixel scene
// (host/scene.h), composites the world quads into a wide ARGB object layer, copies the visible
// part of it into the output frame (or over the decoded 352-pixel frame in the comparison view),
// composites the screen quads and fills the effects frame.
//
// Main thread only, inside the present step while the game thread is parked: nothing is locked.
#pragma once

#include <cstdint>

#include "display/widescreen_scene.h"
#include "host/presentation_services.h"  // the renderer's calls the presentation host makes
#include "host/scene.h"

// Where the view placement and the tile loop start from: the level's extent in whole tiles.
struct ws_level_span {
    int left;          // level x of the span's left edge
    int right;         // level x of its right edge
    int first_column;  // first tile column
    int end_column;    // one past the last tile column
};

ws_level_span ws_span_of(const engine_view& view);

// Left level x of a view `width` wide: centred on a span narrower than the view, else around the
// follow position (the free camera's x when given, else the game camera's), kept inside the span.
int ws_place_view(const engine_view& view, int width, bool freecam, int freecam_x);

// The same from guest memory and the free camera: 0 without a valid view. The capture hooks'
// visibility tests use it.
int ws_view_left(int width);
// Clamps a follow position of the free camera so that its view stays inside the level; x
// unchanged without a valid view.
int ws_follow_clamp(int width, int x);

// Width and left level x of the last wide view.
extern int g_ws_view_w;
extern int g_ws_view_left;

// Bit 0 fx_ambient, bit 1 fx_shadow, from the settings at each call.
int native_fx_flags(void);
// Grows the object layer to 2560 pixels when it is narrower; its width and 282.
void native_render_scene_dims(int* width, int* height);

// Static-build figures of the last build.
int native_wsstatic_drawn(void);
int native_wsstatic_scanned(void);
int native_wsstatic_cached(void);
uint32_t native_wsstatic_dbg_bp0(void);
int native_wsstatic_dbg_first(void);

// Quads the tile group may use at most: the rest of the quad table stays free for the groups
// after it (objects, player, characters, static builds with clouds, rope, water, banner).
inline constexpr int kWsReservedQuads = 256 + 1 + 64 + 2 * 32 + 128 + 128 + 3;
inline constexpr int kWsTileQuadLimit = kSceneMaxQuads - kWsReservedQuads;

// Tile quads left out of the last build because the tile group's share of the quad table was
// used up (0 for every layout the game can show at the widths the program offers).
int native_wstiles_capped(void);
