/*
 * Gives the presentation host a fake set of services backed by one shared PresentationServices.
 * Most calls append their own name to log, so a test can check the order of a present step. Opens
 * and palette loads are counted rather than logged. Queries return fields the test has set, or
 * fixed values. The frame counters tie presented frames to game frames. reset_services restores
 * every default, including an empty on_render hook.
 */
#include "host/tests/support/presentation_standins.h"

#include "host/presentation_services.h"

namespace host_test {

// Function-local static, shared by every function in this file for the run.
PresentationServices& services() {
    static PresentationServices s;
    return s;
}

// Empties the log, drops on_render, zeroes the counters, and sets captured_frame and script_frame
// back to ~0u, which stays distinct from frame 0.
void reset_services() { services() = PresentationServices{}; }

}  // namespace host_test

using host_test::services;

namespace {
void note(const char* what) { services().log.emplace_back(what); }
}  // namespace

// Defined so the host links; nothing in this file reads it.
int g_level_select_visible = 0;

// Reports 0 for every event and logs nothing.
int hw_handle_sdl_event(const SDL_Event*) { return 0; }
void hw_handle_key(int32_t, int) { note("hw_handle_key"); }
void hw_set_mouse_left_raw(int) { note("hw_set_mouse_left_raw"); }
void apply_bound_input(void) { note("apply_bound_input"); }
void hw_pad_open(void) { ++services().pad_opens; }
// Counts the open and always reports 0.
int hw_audio_open(void) {
    ++services().audio_opens;
    return 0;
}
void hw_audio_close(void) { ++services().audio_closes; }
void hw_load_initial_palette(void) { ++services().palette_loads; }
void hw_blit_capture_reset(void) { note("hw_blit_capture_reset"); }

void native_render_frame(int) {
    note("native_render_frame");
    // The hook runs after the name is logged, so anything it logs comes after
    // "native_render_frame".
    if (services().on_render) services().on_render();
}
// Every scanline gets the same test-set colour.
uint32_t native_scanline_bgcolor(int) { return services().bgcolor; }
void native_std_display_window(int32_t* left, int32_t* width) {
    // A null output is skipped; otherwise the defaults are 6 and 325.
    if (left != nullptr) *left = services().std_left;
    if (width != nullptr) *width = services().std_width;
}

void native_render_scene_invalidate(void) { note("native_render_scene_invalidate"); }
void native_render_wide_bg(uint32_t*, int, int) { note("native_render_wide_bg"); }
void native_render_effects_43(uint32_t*, int) { note("native_render_effects_43"); }
// There is no effects frame and no scene, and scene_ready always reports 0.
const fx_frame* native_render_fx_frame(void) { return nullptr; }
int native_render_scene_ready(void) { return 0; }
const scene* native_render_scene(void) { return nullptr; }
void native_render_scene_yrange(int* top, int* bottom) {
    *top = 0;
    *bottom = 282;
}

void pc_overlay_set_dims(int, int) { note("pc_overlay_set_dims"); }
void pc_menu_subtext_overlay(uint32_t*) { note("pc_menu_subtext_overlay"); }
void pc_level_select_overlay(uint32_t*) { note("pc_level_select_overlay"); }
void pc_hud_icons_overlay(uint32_t*) { note("pc_hud_icons_overlay"); }
void pc_pause_menu_overlay(uint32_t*) { note("pc_pause_menu_overlay"); }
void pc_toast_overlay(uint32_t*) { note("pc_toast_overlay"); }
// Both always report 0 and cannot be set.
int pc_pause_active(void) { return 0; }
int pc_toast_visible(void) { return 0; }

int pc_freecam_active(void) { return 0; }
void pc_freecam_tick(void) { note("pc_freecam_tick"); }
int pc_freecam_fade_alpha(void) { return services().freecam_alpha; }

// A presented frame advances both counters, and a skipped one advances only game. For example, two
// presented and one skipped leave presented 2 and game 3.
void pc_count_presented_frame(void) {
    note("pc_count_presented_frame");
    ++services().presented;
    ++services().game;
}
void pc_count_skipped_frame(void) {
    note("pc_count_skipped_frame");
    ++services().game;
}
uint32_t pc_presented_frame_num(void) { return services().presented; }
uint32_t pc_game_frame_num(void) { return services().game; }

int pc_control_paused(void) { return services().control_paused; }
void hw_testrun_capture(uint32_t presented_frame, const uint32_t*, int, int) {
    note("hw_testrun_capture");
    // Keeps the presented frame number it was given; the pixels are ignored.
    services().captured_frame = presented_frame;
}
void pc_control_frame(void) { note("pc_control_frame"); }
void pc_note_frame_phase(void) { note("pc_note_frame_phase"); }
void pc_note_state_dump(void) { note("pc_note_state_dump"); }
void pc_note_frame_signature(void) { note("pc_note_frame_signature"); }
void pc_lockstep_frame(void) { note("pc_lockstep_frame"); }
void hw_testrun_script(uint32_t game_frame) {
    note("hw_testrun_script");
    // Keeps the game frame number so a test can check which frame the script ran on.
    services().script_frame = game_frame;
}
