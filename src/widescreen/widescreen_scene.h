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

#include "display/effects_frame.h"
#include "host/scene.h"
#include "native/game_view.h"

// Left level x of a view `width` wide (ws_place_view) from guest memory and the free camera: 0
// without a valid view. The program hands it to the capture hooks' visibility tests.
int ws_view_left(int width);
// Clamps a follow position of the free camera so that its view stays inside the level; x
// unchanged without a valid view.
int ws_follow_clamp(int width, int x);

// Width and left level x of the last wide view.
extern int g_ws_view_w;
extern int g_ws_view_left;

// ---- What the present step calls ---------------------------------------------------------------

// Marks the scene not ready; the next wide background rebuilds it.
void native_render_scene_invalidate(void);
// Draws the wide playfield band into out (row stride width; the 352-pixel frame sits at margin).
void native_render_wide_bg(uint32_t* out, int width, int margin);
// The effects frame at 4:3 (the band's lines, the player), for a backend with effects.
void native_render_effects_43(uint32_t* out, int width);
const fx_frame* native_render_fx_frame(void);
int native_render_scene_ready(void);
const scene* native_render_scene(void);
// The scene's playfield lines: top up to bottom.
void native_render_scene_yrange(int* top, int* bottom);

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
