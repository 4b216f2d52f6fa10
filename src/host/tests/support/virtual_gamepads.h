// SDL's virtual gamepads, for tests that need pads the host input can open: the tests above the
// host room name no SDL themselves.
#pragma once

#include <cstdint>

namespace host_test {

// Attaches a virtual gamepad with every standard button and axis: its joystick id, or 0.
uint32_t attach_virtual_gamepad(const char* name);
void detach_virtual_gamepad(uint32_t id);

}  // namespace host_test
