// What the frame loop and the bring-up call in components that sit above or beside this room:
// the presentation host, audio output, savestates, the pause menu, the free camera, the display
// decoder and the guest trace. Each group names the component that provides it; this room only
// calls them.
#pragma once

#include <cstdint>

// ---- Presentation host: start and stop, the present step, the run flag, performance figures ---
// hw_init, hw_fini, hw_present_frame, hw_present_paused_frame, hw_running, g_hw_perf,
// hw_perf_now_us and hw_perf_acc.
#include "host/presentation.h"

// ---- Audio output: the audio frame and the music switch -----------------------------------------

#include "frame/audio_frame.h"  // pc_audio_frame
// The setting mute_music, read at bring-up (defined there).
extern int g_mute_music;

// ---- Savestates ---------------------------------------------------------------------------------

// 1 when a save is possible now; otherwise 0 and, when reason is given, why.
int pc_savestate_allowed(const char** reason);
int pc_savestate(const char* path);  // 0 or -1
int pc_loadstate(const char* path);  // 0 or -1

// ---- Pause menu ---------------------------------------------------------------------------------

void pc_pause_tick(void);         // runs the menu's queued action
int pc_pause_active(void);        // the menu is open
int pc_pause_open_options(void);  // the options page in title mode: 0 opened, 1 already open

// ---- Free camera ----------------------------------------------------------------------------------

int pc_freecam_paused(void);  // 1 while the camera is on and holds the game

// ---- Guest trace ----------------------------------------------------------------------------------

// Logs the runtime's retired-instruction ring under the category.
void pc_log_retired_instructions(const char* category);
