// What the frame loop and the bring-up call in components that sit above or beside this room:
// the presentation host, audio output, savestates, the pause menu, the update check, the free
// camera, the display decoder and the guest trace. Each group names the component that provides
// it; this room only calls them.
#pragma once

#include <cstdint>

// ---- Presentation host: start and stop, the present step, the run flag, performance figures ---

// Loads the configuration and starts SDL (nothing of it in a headless run): 0 or -1.
int hw_init(const char* title, const char* const* disk_paths, int count);
// Closes audio, shuts the present backend down and quits SDL.
void hw_fini(void);
// One present step of a game frame, and of a paused one: 0 to go on, 1 to stop the run.
int hw_present_frame(void);
int hw_present_paused_frame(void);
// The run flag: the frame loop runs while it is set.
extern int hw_running;
// Moving averages in microseconds, and frames per second.
struct HwPerfAverages {
    uint32_t game_step_us;  // filled by the frame loop
    uint32_t render_us;
    uint32_t compose_us;
    uint32_t present_us;
    uint32_t frames_per_second;
};
extern HwPerfAverages g_hw_perf;
// The performance counter in microseconds.
uint64_t hw_perf_now_us(void);
// Folds the microseconds since start_us into the average.
void hw_perf_acc(uint32_t* average, uint64_t start_us);

// ---- Audio output: the audio frame and the music switch -----------------------------------------

// Produces and queues one audio frame when one is due (calls the music handler in flow modes 1-3).
void pc_audio_frame(void);
// The setting mute_music, read at bring-up.
extern int g_mute_music;

// ---- Savestates ---------------------------------------------------------------------------------

// 1 when a save is possible now; otherwise 0 and, when reason is given, why.
int pc_savestate_allowed(const char** reason);
int pc_savestate(const char* path);  // 0 or -1
int pc_loadstate(const char* path);  // 0 or -1

// ---- Pause menu ---------------------------------------------------------------------------------

void pc_pause_tick(void);   // runs the menu's queued action
int pc_pause_active(void);  // the menu is open

// ---- Update check -------------------------------------------------------------------------------

void pc_update_tick(void);         // turns a pending report into the state
int pc_update_state(void);         // 0 idle, 1 checking, 2 up to date, 3 newer available, 4 failed
const char* pc_update_line(void);  // the status line; empty when there is nothing to say

// ---- Free camera ----------------------------------------------------------------------------------

int pc_freecam_paused(void);  // 1 while the camera is on and holds the game

// ---- Guest trace ----------------------------------------------------------------------------------

// Logs the runtime's retired-instruction ring under the category.
void pc_log_retired_instructions(const char* category);
