// What the host input calls in components above the host room: the machine's input latches, the
// pause menu, the level-select panel's level choice, the frame loop's requests, the toast and the
// scene builder's view of the game camera. Declared here because the host room includes none of
// their headers; the program links them, tests supply stand-ins.
#pragma once

#include <atomic>
#include <cstdint>

// ---- Input latches (machine/input_latches.h) ------------------------------------------------------

void hw_set_joystick(int up, int down, int left, int right, int fire);
void hw_set_mouse_lmb_effective(int flag);
void hw_set_mouse_lmb_raw(int down);
int hw_get_mouse_lmb_raw(void);
void hw_set_hop(int flag);
void hw_set_interact(int flag);
void hw_set_drop(int flag);
void hw_set_fire_vanilla(int flag);
int hw_joy_right(void);
int hw_flow_mode(void);  // 0 boot, 1 title and menus, 2 gameplay, 3 credits

// ---- Machine registers (machine/registers.h) ------------------------------------------------------

uint32_t hw_get_cop1lc(void);

// ---- Pause and options menu (menus/pause_menu.h) --------------------------------------------------

int pc_pause_active(void);
void pc_pause_toggle(void);
int pc_pause_open_options(void);
void pc_pause_escape(void);
void pc_pause_input_up(void);
void pc_pause_input_down(void);
void pc_pause_input_left(void);
void pc_pause_input_right(void);
void pc_pause_input_select(void);
int pc_pause_capture_active(void);
void pc_pause_capture_code(int device, int code);

// ---- Level select: the panel's flag, the start level, the catalogue and the profile ---------------

extern int g_level_select_visible;
int pc_get_start_level(void);                       // frame/bringup.h
int pc_level_split(int n, int* world, int* index);  // native/level_catalogue.h
int pc_world_first_level(int w);                    // native/level_catalogue.h
int pc_profile_try_select(int n);                   // native/profile.h

// ---- Frame loop: debug triggers and quick-save requests (frame/bringup.h, frame/frame_loop.h) -----

void pc_debug_complete_level(void);
void pc_debug_game_over(void);
extern std::atomic<int> g_pc_pending_save;
extern std::atomic<int> g_pc_pending_load;

// ---- Toast (native/overlay_text.h) ----------------------------------------------------------------

void pc_toast_show(const char* text, int warning);

// ---- Widescreen scene builder ---------------------------------------------------------------------

// The game camera's x from the scene builder's view (display/freecam_view.cpp): 1 and x, or 0
// when there is no view.
int pc_freecam_game_view_x(int* x);
// Clamps a free-camera position for an output width; without a view, x unchanged.
int ws_follow_clamp(int width, int x);
