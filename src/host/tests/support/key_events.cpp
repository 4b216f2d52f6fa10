/*
 * Builds one SDL key event, with a timestamp, and pushes it onto SDL's event queue.
 */
#include "host/tests/support/key_events.h"

#include <SDL3/SDL.h>

// Keeps the header's plain constants equal to SDL's own keycodes, checked at compile time.
static_assert(host_test::kKeyF3 == SDLK_F3 && host_test::kKeyF11 == SDLK_F11);

namespace host_test {

bool push_key_event(int32_t keycode, int down, int repeat) {
    SDL_Event e{};
    e.type = down != 0 ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.common.timestamp = SDL_GetTicksNS();
    e.key.key = static_cast<SDL_Keycode>(keycode);
    e.key.down = down != 0;
    // A release never carries the repeat flag.
    e.key.repeat = down != 0 && repeat != 0;
    return SDL_PushEvent(&e);
}

}  // namespace host_test
