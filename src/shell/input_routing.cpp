#include "shell/input_routing.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "control/control_server.h"
#include "frame/bringup.h"
#include "frame/flow_asks.h"
#include "frame/frame_loop.h"
#include "host/host_input.h"
#include "host/input_bindings.h"
#include "host/key_codes.h"
#include "host/presentation.h"
#include "machine/input_latches.h"
#include "machine/registers.h"
#include "menus/level_select.h"
#include "menus/pause_menu.h"
#include "native/level_catalogue.h"
#include "native/profile.h"
#include "widescreen/free_camera.h"

namespace {

constexpr int kGameplayMode = 2;
constexpr uint32_t kHopFireCopperList = 0x003914;
constexpr int kLastMainWorld = 6;

constexpr int kDevices = 3;

// Per device, one bit per action: held when the bound input last looked, and pressed since the
// game's last frame. A key pressed and let go between two frames (a quick tap, or the control
// channel's press and release) would otherwise come and go before the game read it: the press is
// kept until the game has run a frame with it.
uint32_t s_held_before[kDevices] = {};
uint32_t s_pressed_unseen[kDevices] = {};
bool s_mouse_pressed_unseen = false;

uint32_t action_bit(int action) { return 1u << action; }

// Notes new presses; then an action counts as held on a device while held or pressed unseen.
void note_presses(void) {
    for (int device = 0; device < kDevices; ++device) {
        uint32_t now = 0;
        for (int action = 0; action < INPUT_ACTION_COUNT; ++action) {
            if (pc_input_active_dev(device, action) != 0) now |= action_bit(action);
        }
        s_pressed_unseen[device] |= now & ~s_held_before[device];
        s_held_before[device] = now;
    }
}

// After note_presses: what it read, so each binding is looked at once per pass.
bool held_on(int device, int action) {
    return ((s_held_before[device] | s_pressed_unseen[device]) & action_bit(action)) != 0;
}

bool held(int action) {
    for (int device = 0; device < kDevices; ++device) {
        if (held_on(device, action)) return true;
    }
    return false;
}

bool held_on_modern(int action, bool want_modern) {
    const bool modern[] = {pc_modern_kb() != 0, pc_modern_pad() != 0, pc_modern_touch() != 0};
    for (int device = 0; device < kDevices; ++device) {
        if (modern[device] == want_modern && held_on(device, action)) return true;
    }
    return false;
}

// A key (pc_input_key) or pad code (pc_input_pad_button) into the held set, then the latches.
void bind(void (*hold)(int32_t, int), int32_t code, int down) {
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    pc_input_load();
    hold(code, down);
    apply_bound_input();
}

bool is_arrow(int32_t keycode) {
    return keycode == kKeyLeft || keycode == kKeyRight || keycode == kKeyUp || keycode == kKeyDown;
}

// Arrow keys while the level-select panel is shown: levels up and down, worlds left and right.
void level_select_navigate(int32_t keycode) {
    const int n = std::max(1, pc_get_start_level());
    int world = 0;
    pc_level_split(n, &world, nullptr);
    if (world > kLastMainWorld) world = 0;  // the extra worlds sit before world 1 for the world keys
    if (keycode == kKeyDown) {
        pc_profile_try_select(n + 1);
    } else if (keycode == kKeyUp) {
        pc_profile_try_select(n - 1);
    } else if (keycode == kKeyLeft) {
        pc_profile_try_select(pc_world_first_level(std::max(world - 1, 0)));
    } else {
        pc_profile_try_select(pc_world_first_level(std::min(world + 1, kLastMainWorld)));
    }
}

void escape_pressed(void) {
    if (g_level_select_visible != 0) {
        g_level_select_visible = 0;
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "input", "escape dismissed the level-select panel");
    } else if (pc_pause_active() != 0) {
        // Escape also cancels a capture or goes back a page; the menu logs those itself.
        const bool closes = pc_pause_escape_closes() != 0;
        pc_pause_escape();
        if (closes) tolvercast_log_write(TOLVERCAST_LOG_INFO, "input", "escape closed the menu");
    } else if (hw_flow_mode() == kGameplayMode) {
        pc_pause_toggle();
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "input", "escape opened the pause menu (gameplay)");
    } else {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "input", "escape opened options (not in gameplay)");
        pc_pause_open_options();
    }
}

}  // namespace

void shell_input_start(void) {
    static const HwInputSink kSink = {hw_handle_pad_code, apply_bound_input};
    hw_set_input_sink(&kSink);
    pc_control_set_key_handler(hw_handle_key);
}

// ---- Bound input --------------------------------------------------------------------------------

void apply_bound_input(void) {
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "input", "apply bound input (right was %d)", hw_joy_right());
    note_presses();
    // Presses that move the free camera are not the game's, now or once the camera is off; and no
    // game frame runs while the menu is open, so a key let go in the menu is let go for the game.
    if (pc_freecam_active() != 0 || pc_pause_active() != 0) {
        for (uint32_t& unseen : s_pressed_unseen) unseen = 0;
        s_mouse_pressed_unseen = false;
    }
    int left = held(INPUT_LEFT) ? 1 : 0;
    int right = held(INPUT_RIGHT) ? 1 : 0;
    int up = held(INPUT_UP) ? 1 : 0;
    int down = held(INPUT_DOWN) ? 1 : 0;
    int hop = held_on_modern(INPUT_HOP, true) ? 1 : 0;

    int fire = 0;
    int lmb = 0;
    if (hop != 0 && (hw_flow_mode() != kGameplayMode || (hw_get_cop1lc() & 0xFFFFFF) == kHopFireCopperList)) {
        fire = lmb = 1;
    } else {
        fire = held(INPUT_FIRE) ? 1 : 0;
        lmb = fire != 0 || s_mouse_pressed_unseen ? 1 : hw_get_mouse_lmb_raw();
    }
    int plain_fire = held_on_modern(INPUT_FIRE, false) ? 1 : 0;
    int interact = held_on_modern(INPUT_INTERACT, true) ? 1 : 0;
    int drop = held_on_modern(INPUT_DROP, true) ? 1 : 0;
    hw_set_ffwd(pc_input_active(INPUT_FFWD));

    pc_freecam_action(pc_input_active(INPUT_FREECAM));

    if (pc_freecam_active() != 0) {
        left = right = up = down = hop = fire = lmb = plain_fire = interact = drop = 0;
    }
    hw_set_joystick(up, down, left, right, fire);
    hw_set_mouse_lmb_effective(lmb);
    hw_set_hop(hop);
    // The modern control scheme reads hop, interact, drop and plain fire from these latches.
    hw_set_fire_vanilla(plain_fire);
    hw_set_interact(interact);
    hw_set_drop(drop);
}

void hw_input_frame_done(void) {
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    bool any = s_mouse_pressed_unseen;
    s_mouse_pressed_unseen = false;
    for (uint32_t& unseen : s_pressed_unseen) {
        any = any || unseen != 0;
        unseen = 0;
    }
    if (any) apply_bound_input();
}

void hw_set_mouse_left_raw(int down) {
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    if (down != 0 && hw_get_mouse_lmb_raw() == 0) s_mouse_pressed_unseen = true;
    hw_set_mouse_lmb_raw(down);
}

// ---- Keys and pad codes -------------------------------------------------------------------------

void hw_handle_key(int32_t keycode, int down) {
    if (pc_pause_capture_active() != 0) {
        if (down != 0) {
            pc_pause_capture_code(0, keycode);
        } else {
            bind(pc_input_key, keycode, 0);
        }
        return;
    }
    if (keycode == kKeyEscape) {
        if (down != 0) escape_pressed();
        return;
    }
    if (pc_pause_active() != 0) {
        if (down == 0) {
            bind(pc_input_key, keycode, 0);
            return;
        }
        switch (keycode) {
        case kKeyLeft: pc_pause_input_left(); break;
        case kKeyRight: pc_pause_input_right(); break;
        case kKeyUp: pc_pause_input_up(); break;
        case kKeyDown: pc_pause_input_down(); break;
        case kKeyLCtrl:
        case kKeySpace:
        case kKeyZ:
        case kKeyReturn: pc_pause_input_select(); break;
        default: break;
        }
        return;
    }
    if (down == 0) {
        bind(pc_input_key, keycode, 0);
        return;
    }
    if (g_level_select_visible != 0 && is_arrow(keycode)) {
        level_select_navigate(keycode);
        return;
    }
    bind(pc_input_key, keycode, 1);
    // A key the player bound (WASD: S is down, D is right) does that action only; quick-save and
    // quick-load would overwrite the savestate or throw the game back at every step.
    if (pc_input_bound_action(INPUT_DEV_KEYBOARD, keycode) >= 0) return;
    switch (keycode) {
    case kKeyL: pc_flow_ask_from_key(FlowAsk::level_end); break;
    case kKeyO: pc_flow_ask_from_key(FlowAsk::game_over); break;
    case kKeyS: pc_flow_ask_from_key(FlowAsk::quick_save); break;
    case kKeyD: pc_flow_ask_from_key(FlowAsk::quick_load); break;
    default: break;
    }
}

void hw_handle_key_repeat(int32_t keycode) {
    if (pc_pause_capture_active() != 0) return;  // a held Return must not bind itself
    if (pc_pause_active() != 0) {
        if (keycode == kKeyUp) pc_pause_input_up();
        if (keycode == kKeyDown) pc_pause_input_down();
        return;
    }
    if (g_level_select_visible != 0 && is_arrow(keycode)) level_select_navigate(keycode);
}

void hw_handle_pad_code(int32_t code, int down) {
    if (pc_pause_capture_active() != 0) {
        if (down != 0) {
            pc_pause_capture_code(1, code);
        } else {
            bind(pc_input_pad_button, code, 0);
        }
        return;
    }
    if (code == kPadStart) {
        if (down == 0) return;
        if (pc_pause_active() != 0) {
            pc_pause_escape();
        } else if (hw_flow_mode() == kGameplayMode) {
            pc_pause_toggle();
        } else {
            pc_pause_open_options();
        }
        return;
    }
    if (pc_pause_active() != 0) {
        if (down == 0) {
            bind(pc_input_pad_button, code, 0);
            return;
        }
        switch (code) {
        case kPadA: pc_pause_input_select(); break;
        case kPadB: pc_pause_escape(); break;
        case kPadUp:
        case kStickUp: pc_pause_input_up(); break;
        case kPadDown:
        case kStickDown: pc_pause_input_down(); break;
        case kPadLeft:
        case kStickLeft: pc_pause_input_left(); break;
        case kPadRight:
        case kStickRight: pc_pause_input_right(); break;
        default: break;
        }
        return;
    }
    bind(pc_input_pad_button, code, down != 0 ? 1 : 0);
}

int hw_overlay_navigate(int direction, int pressed) {
    if (pc_pause_active() == 0) return 0;
    if (pressed == 0) return 1;
    switch (direction) {
    case 0: pc_pause_input_up(); break;
    case 1: pc_pause_input_down(); break;
    case 2: pc_pause_input_left(); break;
    case 3: pc_pause_input_right(); break;
    case 4: pc_pause_input_select(); break;
    case 5: pc_pause_escape(); break;
    default: break;
    }
    return 1;
}
