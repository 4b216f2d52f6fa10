// What the frame loop and the bring-up call in components that sit above or beside this room:
// the presentation host, audio output, the update check and the free camera. Each group names the
// component that provides it; this room only calls them.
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

// ---- Update check -------------------------------------------------------------------------------

void pc_update_tick(void);         // turns a pending report into the state
int pc_update_state(void);         // 0 idle, 1 checking, 2 up to date, 3 newer available, 4 failed
const char* pc_update_line(void);  // the status line; empty when there is nothing to say

// ---- Free camera ----------------------------------------------------------------------------------

int pc_freecam_paused(void);  // 1 while the camera is on and holds the game
