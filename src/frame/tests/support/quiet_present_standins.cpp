// Quiet stand-ins for what the presentation host calls in components not built into the test: no
// scene, no overlays, no input, no audio. The frame room's compose goldens and the control room's
// run diagnostics link this one copy.
#include "display/effects_frame.h"
#include "host/presentation_services.h"
#include "native/widescreen_capture.h"

void native_ws_promote(void) {}

int hw_handle_sdl_event(const SDL_Event*) { return 0; }
void hw_handle_key(int32_t, int) {}
void hw_set_mouse_left_raw(int) {}
void apply_bound_input(void) {}
void hw_pad_open(void) {}
int hw_audio_open(void) { return 0; }
void hw_audio_close(void) {}
void hw_load_initial_palette(void) {}

void native_render_scene_invalidate(void) {}
void native_render_wide_bg(uint32_t*, int, int) {}
void native_render_effects_43(uint32_t*, int) {}
const fx_frame* native_render_fx_frame(void) { return nullptr; }
int native_render_scene_ready(void) { return 0; }
const scene* native_render_scene(void) { return nullptr; }
void native_render_scene_yrange(int* top, int* bottom) {
    *top = 0;
    *bottom = 282;
}

void pc_overlay_set_dims(int, int) {}
void pc_menu_subtext_overlay(uint32_t*) {}
void pc_level_select_overlay(uint32_t*) {}
void pc_hud_icons_overlay(uint32_t*) {}
void pc_pause_menu_overlay(uint32_t*) {}
void pc_toast_overlay(uint32_t*) {}
int pc_pause_active(void) { return 0; }
int pc_toast_visible(void) { return 0; }

int pc_freecam_active(void) { return 0; }
void pc_freecam_tick(void) {}
int pc_freecam_fade_alpha(void) { return 0; }
