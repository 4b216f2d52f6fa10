// Goes when host input and the free camera land: no event consumed, no key or pad, no camera.
#include <cstdint>

#include "frame/frame_services.h"
#include "host/presentation_services.h"
#include "menus/menu_services.h"

int hw_handle_sdl_event(const SDL_Event*) { return 0; }
void hw_handle_key(int32_t, int) {}
void hw_set_mouse_left_raw(int) {}
void apply_bound_input(void) {}
void hw_pad_open(void) {}
int hw_pad_count(void) { return 0; }

int pc_freecam_active(void) { return 0; }
void pc_freecam_tick(void) {}
int pc_freecam_fade_alpha(void) { return 0; }
int pc_freecam_paused(void) { return 0; }
