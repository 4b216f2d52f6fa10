#include "machine/fire_wait.h"

#include "machine/beam.h"
#include "machine/host_hooks.h"

namespace {

bool fire_or_mouse_down(void) {
    const HwInputLatches in = hw_host_inputs();
    return in.fire != 0 || in.lmb != 0;
}

}  // namespace

void hw_wait_fire(int press) {
    const bool want_down = press != 0;
    while (fire_or_mouse_down() != want_down && hw_host_running()) {
        hw_vblank_wait();
        // Off the game thread the waiting thread is the one that takes the input in, so the
        // button could never change: the hook has refused, and the wait ends with it.
        if (!hw_host_on_game_thread()) return;
    }
}
