// Bring-up, start and shut-down of the machine and the guest, the poster (cold) restart, and the
// level choice of the game's flow.
#pragma once

#include <cstdint>

// The disks (opened and checked before the presentation host opens a window or a sound device),
// the machine record, the presentation host, the guest runtime with the machine attached, the
// main image, the overrides and wait idioms, and the vertical-blank hook: 0 or -1 (the caller
// exits with status 1), also when Disk.1 lacks the main image or title code the boot unpacks, or
// its main image does not unpack.
int pc_common_bringup(const char* const* paths, int count);
// Bring-up, then the disk boot flow at $3000 (or, with the setting skip_intro, the poster at
// $3330 on the title overlays): 0 or -1.
int pc_init_from_disk(const char* const* paths, int count);
// The guest profiler the machine samples at every custom-register access (the run diagnostics,
// which sit above this room, so the program names it); set before the bring-up. Null: none.
void pc_set_profile_sampler(void (*sample)(uint32_t pc, uint32_t owner));
// What the title's options hot spot opens: the options menu (the menus room, above this one, so the
// program's orchestration names it); set before the bring-up. Null: nothing opens.
void pc_set_options_opener(int (*open_options)(void));
// The output's width and the left level x of a view that wide (0 without a valid view), for the
// widescreen capture's visibility tests: the presentation host and the scene builder, which this
// room cannot name, so the program does; set before the bring-up. Null: the game's own 352 pixels.
void pc_set_capture_view(int (*output_width)(void), int (*view_left)(int width));
// Bring-up, then gameplay at the level (clamped to 1-60) on the gameplay overlays: 0 or -1.
int pc_init_to_gameplay(const char* const* paths, int count, int level);
// Back to the title poster with a fresh machine record (the pause menu's exit to the main menu
// and the credits skip).
void pc_request_cold_restart(void);
// Stops the game thread and closes the runtime and the presentation host.
void pc_fini(void);

// Holds the start level for the level-select hand-off, clamped to 1 and the number of levels.
void pc_set_start_level(int n);
// The chosen start level; else the current level word at $000020 when it names a level; else 1.
int pc_get_start_level(void);
