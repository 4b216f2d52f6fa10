/*
 * Keeps one copy of the host hooks and routes every machine query through it, using a default for
 * each null member. The copy is taken when the hooks are installed, so later edits to the caller's
 * struct have no effect.
 */
#include "machine/host_hooks.h"

#include "machine/input_latches.h"
#include "runtime/rt.h"

namespace {
// Value-initialised, so every hook is null and every default applies until hw_set_host_hooks runs.
HwHostHooks s_hooks{};
}

void hw_set_host_hooks(const HwHostHooks* hooks) { s_hooks = hooks ? *hooks : HwHostHooks{}; }

int hw_host_on_game_thread(void) { return s_hooks.on_game_thread ? s_hooks.on_game_thread() : 0; }

uint32_t hw_host_running_owner(void) { return s_hooks.running_owner ? s_hooks.running_owner() : 0; }

uint32_t hw_host_game_frame_num(void) { return s_hooks.game_frame_num ? s_hooks.game_frame_num() : 0; }

void hw_host_profile_access(void) {
    if (!s_hooks.profile_sample) return;
    uint32_t owner = hw_host_on_game_thread() ? 0 : hw_host_running_owner();
    s_hooks.profile_sample(rt_get_pc(), owner);
}

// When input_latches is set, its result wholly replaces the machine's own latches.
HwInputLatches hw_host_inputs(void) {
    HwInputLatches in{};
    if (s_hooks.input_latches) {
        s_hooks.input_latches(&in);
        return in;
    }
    in.up = static_cast<uint8_t>(hw_joy_up());
    in.down = static_cast<uint8_t>(hw_joy_down());
    in.left = static_cast<uint8_t>(hw_joy_left());
    in.right = static_cast<uint8_t>(hw_joy_right());
    in.fire = static_cast<uint8_t>(hw_get_fire());
    in.lmb = static_cast<uint8_t>(hw_get_mouse_lmb());
    return in;
}

int hw_host_running(void) { return s_hooks.running ? s_hooks.running() : 1; }
