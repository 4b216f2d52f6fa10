// Key events pushed into SDL's queue as the keyboard delivers them, for tests above the host room,
// which name no SDL: the presentation host's event loop reads them at its next present step.
#pragma once

#include <cstdint>

namespace host_test {

// SDL keycodes of the host's own keys, which host/key_codes.h leaves out (the routing never
// sees them).
inline constexpr int32_t kKeyF3 = 0x4000003C;
inline constexpr int32_t kKeyF11 = 0x40000044;

// A press (down 1), the auto-repeat of a held key (down 1, repeat 1) or a release (down 0);
// false when SDL refused it.
bool push_key_event(int32_t keycode, int down, int repeat);

}  // namespace host_test
