// Where a key or pad code goes: the pause menu's fixed keys and pad buttons, the level-select
// panel's arrows, escape and Start, the debug and quick-save keys, and otherwise the action
// bindings, from which the bound input sets the machine's input latches and drives the free
// camera. Keys and pad codes come from the main thread and from control-channel workers; they
// are serialised under the bindings' input lock.
#pragma once

#include <cstdint>

// Installs the routing as the host input's sink and as the control channel's key handler.
void shell_input_start(void);

// One key press or release (SDL keycode, host/key_codes.h).
void hw_handle_key(int32_t keycode, int down);
// The keyboard's auto-repeat of a held key. Only moving through a list repeats: Up and Down in
// the pause menu (Left and Right change values there, many of them toggles), the arrows in the
// level-select panel. Every toggle and one-shot, and the bindings, act once per real press.
void hw_handle_key_repeat(int32_t keycode);
// One pad button or axis direction, codes as the bindings number them.
void hw_handle_pad_code(int32_t code, int down);
// Recomputes every latch from the held bindings. An action pressed since the game's last frame
// counts as held until that frame has run, even when its key was let go already.
void apply_bound_input(void);
// The game has run a frame: presses it has seen now end where their keys were let go.
void hw_input_frame_done(void);
// The raw left button from the mouse (the present step re-applies the bound input after it).
void hw_set_mouse_left_raw(int down);

// With the pause menu open: 0 up, 1 down, 2 left, 3 right, 4 select, 5 back on a press; returns 1.
// 0 when the menu is closed.
int hw_overlay_navigate(int direction, int pressed);
