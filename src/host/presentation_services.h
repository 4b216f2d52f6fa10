// What the presentation host calls in components that sit beside or above the host room. Each
// group names the component that provides it; the program links them, tests supply stand-ins.
#pragma once

#include <cstdint>

#include "host/audio_stream.h"  // hw_audio_open, hw_audio_close: the audio output

struct scene;
struct fx_frame;
union SDL_Event;

// ---- Host input: events, keys, bound input, gamepads ---------------------------------------------

// 1 when it consumed the event.
int hw_handle_sdl_event(const SDL_Event* event);
void hw_handle_key(int32_t keycode, int down);
// Sets the raw left-button state from the mouse.
void hw_set_mouse_left_raw(int down);
void apply_bound_input(void);
// Opens every gamepad SDL lists.
void hw_pad_open(void);

// ---- Guest display state: the initial palette ------------------------------------------------------

// Loads the grey-ramp start palette into the guest display state.
void hw_load_initial_palette(void);

// ---- Blitter capture -------------------------------------------------------------------------------

void hw_blit_capture_reset(void);

// ---- Display decoder (declared here because host does not include display headers) ---------------

void native_render_frame(int ignored);
uint32_t native_scanline_bgcolor(int line);
void native_std_display_window(int32_t* left, int32_t* width);

// ---- Widescreen renderer ---------------------------------------------------------------------------

void native_render_scene_invalidate(void);
void native_render_wide_bg(uint32_t* out, int width, int margin);
void native_render_effects_43(uint32_t* out, int width);
const fx_frame* native_render_fx_frame(void);
int native_render_scene_ready(void);
const scene* native_render_scene(void);
void native_render_scene_yrange(int* top, int* bottom);

// ---- Overlays --------------------------------------------------------------------------------------

void pc_overlay_set_dims(int width, int height);
void pc_menu_subtext_overlay(uint32_t* out);
void pc_level_select_overlay(uint32_t* out);
void pc_hud_icons_overlay(uint32_t* out);
void pc_pause_menu_overlay(uint32_t* out);
void pc_toast_overlay(uint32_t* out);
int pc_pause_active(void);
int pc_toast_visible(void);
extern int g_level_select_visible;

// ---- Free camera -----------------------------------------------------------------------------------

int pc_freecam_active(void);
void pc_freecam_tick(void);
int pc_freecam_fade_alpha(void);  // 0-255

// ---- Frame accounting (declared here because host does not include frame headers) ----------------

void pc_count_presented_frame(void);
void pc_count_skipped_frame(void);
uint32_t pc_presented_frame_num(void);
uint32_t pc_game_frame_num(void);

// ---- Control channel and per-frame diagnostics -----------------------------------------------------

int pc_control_paused(void);
void hw_testrun_capture(uint32_t presented_frame, const uint32_t* pixels, int width, int height);
void pc_control_frame(void);
void pc_note_frame_phase(void);
void pc_note_state_dump(void);
void pc_note_frame_signature(void);
void pc_lockstep_frame(void);
void hw_testrun_script(uint32_t game_frame);
