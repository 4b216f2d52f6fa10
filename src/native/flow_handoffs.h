// The game's flow between its images: the title and overlay hand-offs, the gameplay disk read
// and level decrunch, and the hooks at the end of a level, the game-over menu and the level
// load. Each handler sits at a guest address (the override table registers them) and decides
// how the guest goes on.
#pragma once

#include "runtime/rt.h"

// Guest addresses of the handlers.
inline constexpr uint32_t kTitleLoaderAddress = 0x06D714;
inline constexpr uint32_t kGpDiskReadAddress = 0x577B8C;
inline constexpr uint32_t kLevelDecrunchAddress = 0x577E96;
inline constexpr uint32_t kEndOfLevelAddress = 0x578C3E;
inline constexpr uint32_t kGameoverMenuAddress = 0x59C5B0;
inline constexpr uint32_t kLevelLoadAddress = 0x59DC02;
inline constexpr uint32_t kPlaceProbeAddress = 0x57EB20;

// Title overlays loaded, mode 1: the host-side starts at the poster.
void native_overlay_load(void);
// Gameplay overlays loaded, mode 1, the gameplay image active and its waits native: the direct
// start into gameplay and restarts that reload the overlays.
void native_overlay_load_d0(void);

// $06D714: loads the title; the guest goes on at the poster in the same call on the game
// thread, else a poster restart is requested and the call ends.
void native_overlay_loader(rt_context* ctx);
// $000150: d0 = 0 loads gameplay and requests the gameplay restart, d0 = 3 starts the credits.
void native_overlay_loader_reloc(rt_context* ctx);
// $577B8C: the gameplay disk read (d0 = offset << 8 | disk index from 0, d1 = length,
// d2 = destination); the guest routine is skipped.
void native_gp_disk_read(rt_context* ctx);
// $577E96: unpacks crunched data at a0 natively; anything else runs the guest's routine.
void native_level_decrunch(rt_context* ctx);
// $578C3E: logs the level's end, then runs the guest routine.
void native_end_of_level(rt_context* ctx);
// $59C5B0: the game-over menu's "retry" phase restarts the current level.
void native_gameover_menu(rt_context* ctx);
// $59DC02: resets the widescreen capture for the new level, then runs the guest routine.
void native_level_load(rt_context* ctx);
// $57EB20: a trace line about the placement routine, then the guest routine.
void native_place_probe(rt_context* ctx);
