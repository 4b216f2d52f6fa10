// Host input: SDL events and gamepads. Each pad's presses and releases (buttons, and stick
// directions with a press and a release threshold) go to the input sink the program installs at
// start, which decides where they go. Events and pads are handled on the main thread.
#pragma once

#include <cstdint>

union SDL_Event;

inline constexpr int kHwMaxPads = 8;

// Where the pads' codes go. A null member drops what it would receive.
struct HwInputSink {
    // One pad button or axis direction, codes as the bindings number them (host/key_codes.h).
    void (*pad_code)(int32_t code, int down);
    // A removed pad released what it held: the bound input needs recomputing.
    void (*bound_input_changed)(void);
};
// Copies the sink; null installs an empty one.
void hw_set_input_sink(const HwInputSink* sink);

// 1 when it consumed the event.
int hw_handle_sdl_event(const SDL_Event* event);

// Opens every gamepad SDL lists; opens one gamepad.
void hw_pad_open(void);
void hw_pad_open(uint32_t joystick_id);
int hw_pad_count(void);
// Closes every open pad and forgets what they held (shut-down and tests).
void hw_pads_close_all(void);
