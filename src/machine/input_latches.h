// The input latches: what the player holds, as the game sees it. The host input writes them from
// keys, pads and the mouse; the control channel and test runs write them from their own threads;
// the machine's joystick, POT and CIA reads and the native input code read them. Each latch is one
// atomic byte, 0 or 1; setters normalise any nonzero value to 1.
#pragma once

#include <cstdint>

// All five at once; a change of the right latch is traced under "input".
void hw_set_joystick(int up, int down, int left, int right, int fire);
void hw_set_fire(int flag);
// Sets both the raw and the effective left button.
void hw_set_mouse_lmb(int flag);
// The raw left button from the mouse, which the effective one follows while fire is not held.
void hw_set_mouse_lmb_raw(int down);
// The effective left button alone (the bound input's own decision).
void hw_set_mouse_lmb_effective(int flag);
void hw_set_interact(int flag);
void hw_set_drop(int flag);
void hw_set_hop(int flag);
void hw_set_joy_up(int flag);
void hw_set_joy_down(int flag);
// Fire held on a device without modern controls.
void hw_set_fire_vanilla(int flag);

int hw_get_fire(void);
int hw_get_fire_vanilla(void);
int hw_get_mouse_lmb(void);
int hw_get_mouse_lmb_raw(void);
int hw_get_interact(void);
int hw_get_drop(void);
int hw_get_hop(void);
int hw_joy_up(void);
int hw_joy_down(void);
int hw_joy_left(void);
int hw_joy_right(void);

// All latches back to 0.
void hw_input_latches_clear(void);

// The flow mode of the machine record (0 boot, 1 title and menus, 2 gameplay, 3 credits), for the
// host input, which does not read the machine record itself.
int hw_flow_mode(void);
