/*
 * Attaches and detaches SDL virtual joysticks of gamepad type, with SDL's full standard axis and
 * button counts.
 */
#include "host/tests/support/virtual_gamepads.h"

#include <SDL3/SDL.h>

namespace host_test {

uint32_t attach_virtual_gamepad(const char* name) {
    SDL_VirtualJoystickDesc desc;
    // Zeroes desc and sets its version field before the other fields are filled in.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = name;
    return SDL_AttachVirtualJoystick(&desc);
}

void detach_virtual_gamepad(uint32_t id) { SDL_DetachVirtualJoystick(id); }

}  // namespace host_test
