// Host input: SDL events, keys and gamepads through the action bindings into the machine's input
// latches; the fixed keys and pad buttons of the menus; the free camera. Events and pads are
// handled on the main thread; keys, pad codes and the bound input may also come from a
// control-channel worker, and are serialised with the main thread's.
#pragma once

#include <cstdint>

union SDL_Event;

inline constexpr int kHwMaxPads = 8;

// 1 when it consumed the event.
int hw_handle_sdl_event(const SDL_Event* event);
// One key press or release (SDL keycode).
void hw_handle_key(int32_t keycode, int down);
// One pad button or axis direction, codes as the bindings number them.
void hw_handle_pad_code(int32_t code, int down);
// Recomputes every latch from the held bindings.
void apply_bound_input(void);
void hw_touch_controls_changed(void);
// The raw left button from the mouse (the present step re-applies the bound input after it).
void hw_set_mouse_left_raw(int down);

// Opens every gamepad SDL lists; opens one gamepad.
void hw_pad_open(void);
void hw_pad_open(uint32_t joystick_id);
int hw_pad_count(void);
// Closes every open pad and forgets what they held (shut-down and tests).
void hw_pads_close_all(void);

// With the pause menu open: 0 up, 1 down, 2 left, 3 right, 4 select, 5 back on a press; returns 1.
// 0 when the menu is closed.
int hw_overlay_navigate(int direction, int pressed);

// ---- Free camera ----------------------------------------------------------------------------------

int pc_freecam_active(void);
int pc_freecam_x(void);
int pc_freecam_fade_alpha(void);  // 0-255
int pc_freecam_paused(void);      // on, and the setting freecam_pause holds the game
void pc_freecam_toggle(void);
void pc_freecam_tick(void);  // once per rendered frame
// For tests: mode 0 toggles; mode 1 moves an active camera by dx.
void pc_freecam_debug(int mode, int dx);
// Off, no glide, no fade (tests).
void pc_freecam_reset(void);
