#include "host/host_input.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "host/input_bindings.h"
#include "host/input_services.h"
#include "host/presentation.h"
#include "host/presentation_services.h"

namespace {

constexpr int kGameplayMode = 2;
constexpr uint32_t kHopFireCopperList = 0x003914;
constexpr int kAxes = 6;
constexpr int kAxisPressAt = 16000;
constexpr int kAxisReleaseAt = 8000;
constexpr int32_t kPadA = 0, kPadB = 1, kPadStart = 6;
constexpr int32_t kPadUp = 11, kPadDown = 12, kPadLeft = 13, kPadRight = 14;
constexpr int32_t kStickLeft = 100, kStickRight = 101, kStickUp = 102, kStickDown = 103;
constexpr int kLastMainWorld = 6;
constexpr int kFreecamFadeSnap = 25;
constexpr int kFreecamFadeEnd = 50;
constexpr int kFreecamFadeFar = 2400;
constexpr int kFreecamGlideStep = 48;
constexpr int kFreecamGlideRight = 64;
constexpr int kFreecamGlideLeft = 32;
constexpr int kFreecamViewOffset = 16;
constexpr int kFreecamStep = 6;
constexpr int kFreecamFastStep = 16;

// Keys and pad codes may arrive on a control-channel worker while the main thread handles an
// event: the held sets, the bound input and the free camera change under one lock. Recursive
// because the bound input toggles the free camera.
std::recursive_mutex s_input_lock;

// One open gamepad: what it holds and each axis's two direction flags, its own, so that two pads
// neither release nor overwrite each other.
struct Pad {
    SDL_Gamepad* gamepad = nullptr;
    SDL_JoystickID id = 0;
    std::vector<int32_t> held;
    bool axis_neg[kAxes] = {};
    bool axis_pos[kAxes] = {};

    bool holds(int32_t code) const { return std::find(held.begin(), held.end(), code) != held.end(); }
};

// Main thread only; the count is also read by the options menu on any thread.
std::vector<Pad> s_pads;
std::atomic<int> s_pad_count{0};

bool s_freecam_action_was = false;  // under s_input_lock

struct FreeCamera {
    std::atomic<int> active{0};
    std::atomic<int> x{0};
    std::atomic<int> fade{-1};  // -1 no fade, else 0-49
    bool returning = false;     // under s_input_lock
};
FreeCamera s_cam;

Pad* find_pad(SDL_JoystickID id) {
    for (Pad& pad : s_pads) {
        if (pad.id == id) return &pad;
    }
    return nullptr;
}

bool other_pad_holds(const Pad& self, int32_t code) {
    for (const Pad& pad : s_pads) {
        if (&pad != &self && pad.holds(code)) return true;
    }
    return false;
}

bool held_on_modern(int action, bool want_modern) {
    const bool modern[] = {pc_modern_kb() != 0, pc_modern_pad() != 0, pc_modern_touch() != 0};
    for (int device = 0; device < 3; ++device) {
        if (modern[device] == want_modern && pc_input_active_dev(device, action) != 0) return true;
    }
    return false;
}

void bindings_key(int32_t keycode, int down) {
    const std::lock_guard<std::recursive_mutex> lock(s_input_lock);
    pc_input_load();
    pc_input_key(keycode, down);
    apply_bound_input();
}

void bindings_pad(int32_t code, int down) {
    const std::lock_guard<std::recursive_mutex> lock(s_input_lock);
    pc_input_load();
    pc_input_pad_button(code, down);
    apply_bound_input();
}

bool is_arrow(int32_t keycode) {
    return keycode == SDLK_LEFT || keycode == SDLK_RIGHT || keycode == SDLK_UP || keycode == SDLK_DOWN;
}

// Arrow keys while the level-select panel is shown: levels up and down, worlds left and right.
void level_select_navigate(int32_t keycode) {
    const int n = std::max(1, pc_get_start_level());
    int world = 0;
    pc_level_split(n, &world, nullptr);
    if (world > kLastMainWorld) world = 0;  // the extra worlds sit before world 1 for the world keys
    if (keycode == SDLK_DOWN) {
        pc_profile_try_select(n + 1);
    } else if (keycode == SDLK_UP) {
        pc_profile_try_select(n - 1);
    } else if (keycode == SDLK_LEFT) {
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
        pc_pause_escape();
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "input", "escape closed the menu");
    } else if (hw_flow_mode() == kGameplayMode) {
        pc_pause_toggle();
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "input", "escape opened the pause menu (gameplay)");
    } else {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "input", "escape opened options (not in gameplay)");
        pc_pause_open_options();
    }
}

// A press or release of one code on one pad. Presses always reach the handler (they navigate the
// menu); a release only once no other pad still holds the code.
void pad_code_from(Pad& pad, int32_t code, bool down) {
    if (down) {
        if (!pad.holds(code)) pad.held.push_back(code);
        hw_handle_pad_code(code, 1);
        return;
    }
    const auto it = std::find(pad.held.begin(), pad.held.end(), code);
    if (it == pad.held.end()) return;
    *it = pad.held.back();
    pad.held.pop_back();
    if (!other_pad_holds(pad, code)) hw_handle_pad_code(code, 0);
}

void pad_axis(Pad& pad, int axis, int value) {
    bool& neg = pad.axis_neg[axis];
    bool& pos = pad.axis_pos[axis];
    const bool neg_now = neg ? value < -kAxisReleaseAt : value < -kAxisPressAt;
    const bool pos_now = pos ? value > kAxisReleaseAt : value > kAxisPressAt;
    const int32_t code = 100 + 2 * axis;
    if (neg_now != neg) {
        neg = neg_now;
        pad_code_from(pad, code, neg_now);
    }
    if (pos_now != pos) {
        pos = pos_now;
        pad_code_from(pad, code + 1, pos_now);
    }
}

void pad_removed(SDL_JoystickID id) {
    const auto it = std::find_if(s_pads.begin(), s_pads.end(), [id](const Pad& pad) { return pad.id == id; });
    if (it == s_pads.end()) return;
    const char* name = SDL_GetGamepadName(it->gamepad);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "input", "controller disconnected: %s", name ? name : "");
    SDL_CloseGamepad(it->gamepad);
    const std::vector<int32_t> held = std::move(it->held);
    *it = std::move(s_pads.back());
    s_pads.pop_back();
    s_pad_count.store(static_cast<int>(s_pads.size()));

    const std::lock_guard<std::recursive_mutex> lock(s_input_lock);
    pc_input_load();
    if (s_pads.empty()) {
        pc_input_pad_clear();
    } else {
        // Only what this pad held, and no other pad holds too.
        for (const int32_t code : held) {
            const bool still =
                std::any_of(s_pads.begin(), s_pads.end(), [code](const Pad& p) { return p.holds(code); });
            if (!still) pc_input_pad_button(code, 0);
        }
    }
    apply_bound_input();
}

bool view_x(int* x) { return pc_freecam_game_view_x(x) != 0; }

void freecam_off(void) {
    s_cam.active.store(0);
    s_cam.returning = false;
}

}  // namespace

// ---- Bound input --------------------------------------------------------------------------------

void apply_bound_input(void) {
    const std::lock_guard<std::recursive_mutex> lock(s_input_lock);
    tolvercast_log_write(TOLVERCAST_LOG_TRACE, "input", "apply bound input (right was %d)", hw_joy_right());
    int left = pc_input_active(INPUT_LEFT);
    int right = pc_input_active(INPUT_RIGHT);
    int up = pc_input_active(INPUT_UP);
    int down = pc_input_active(INPUT_DOWN);
    int hop = held_on_modern(INPUT_HOP, true) ? 1 : 0;

    int fire = 0;
    int lmb = 0;
    if (hop != 0 && (hw_flow_mode() != kGameplayMode || (hw_get_cop1lc() & 0xFFFFFF) == kHopFireCopperList)) {
        fire = lmb = 1;
    } else {
        fire = pc_input_active(INPUT_FIRE);
        lmb = fire != 0 ? 1 : hw_get_mouse_lmb_raw();
    }
    int plain_fire = held_on_modern(INPUT_FIRE, false) ? 1 : 0;
    int interact = held_on_modern(INPUT_INTERACT, true) ? 1 : 0;
    int drop = held_on_modern(INPUT_DROP, true) ? 1 : 0;
    hw_set_ffwd(pc_input_active(INPUT_FFWD));

    const bool freecam_action = pc_input_active(INPUT_FREECAM) != 0;
    if (freecam_action && !s_freecam_action_was) pc_freecam_toggle();
    s_freecam_action_was = freecam_action;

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

void hw_touch_controls_changed(void) { apply_bound_input(); }

void hw_set_mouse_left_raw(int down) { hw_set_mouse_lmb_raw(down); }

// ---- Keys and pad codes -------------------------------------------------------------------------

void hw_handle_key(int32_t keycode, int down) {
    if (pc_pause_capture_active() != 0) {
        if (down != 0) {
            pc_pause_capture_code(0, keycode);
        } else {
            bindings_key(keycode, 0);
        }
        return;
    }
    if (keycode == SDLK_ESCAPE) {
        if (down != 0) escape_pressed();
        return;
    }
    if (pc_pause_active() != 0) {
        if (down == 0) {
            bindings_key(keycode, 0);
            return;
        }
        switch (keycode) {
        case SDLK_LEFT: pc_pause_input_left(); break;
        case SDLK_RIGHT: pc_pause_input_right(); break;
        case SDLK_UP: pc_pause_input_up(); break;
        case SDLK_DOWN: pc_pause_input_down(); break;
        case SDLK_LCTRL:
        case SDLK_SPACE:
        case SDLK_Z:
        case SDLK_RETURN: pc_pause_input_select(); break;
        default: break;
        }
        return;
    }
    if (down == 0) {
        bindings_key(keycode, 0);
        return;
    }
    if (g_level_select_visible != 0 && is_arrow(keycode)) {
        level_select_navigate(keycode);
        return;
    }
    bindings_key(keycode, 1);
    switch (keycode) {
    case SDLK_L: pc_debug_complete_level(); break;
    case SDLK_O: pc_debug_game_over(); break;
    case SDLK_S: g_pc_pending_save.store(1); break;
    case SDLK_D: g_pc_pending_load.store(1); break;
    default: break;
    }
}

void hw_handle_pad_code(int32_t code, int down) {
    if (pc_pause_capture_active() != 0) {
        if (down != 0) {
            pc_pause_capture_code(1, code);
        } else {
            bindings_pad(code, 0);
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
            bindings_pad(code, 0);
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
    bindings_pad(code, down != 0 ? 1 : 0);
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

// ---- SDL events and gamepads --------------------------------------------------------------------

int hw_handle_sdl_event(const SDL_Event* event) {
    if (event == nullptr) return 0;
    switch (event->type) {
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
        if (hw_widescreen_mode() == 3) hw_widescreen_refresh();
        return 0;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        Pad* pad = find_pad(event->gaxis.which);
        if (pad != nullptr && event->gaxis.axis < kAxes) pad_axis(*pad, event->gaxis.axis, event->gaxis.value);
        return 1;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: {
        Pad* pad = find_pad(event->gbutton.which);
        if (pad != nullptr) pad_code_from(*pad, event->gbutton.button, event->gbutton.down);
        return 1;
    }
    case SDL_EVENT_GAMEPAD_ADDED: hw_pad_open(event->gdevice.which); return 1;
    case SDL_EVENT_GAMEPAD_REMOVED: pad_removed(event->gdevice.which); return 1;
    default: return 0;
    }
}

void hw_pad_open(uint32_t joystick_id) {
    if (!SDL_IsGamepad(joystick_id) || s_pads.size() >= kHwMaxPads) return;
    SDL_Gamepad* gamepad = SDL_OpenGamepad(joystick_id);
    if (gamepad == nullptr) return;
    if (find_pad(joystick_id) != nullptr) {
        SDL_CloseGamepad(gamepad);  // already open: give back the second reference
        return;
    }
    Pad pad;
    pad.gamepad = gamepad;
    pad.id = joystick_id;
    s_pads.push_back(std::move(pad));
    s_pad_count.store(static_cast<int>(s_pads.size()));
    const char* name = SDL_GetGamepadName(gamepad);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "input", "controller connected: %s (%d total)", name ? name : "",
                         static_cast<int>(s_pads.size()));
}

void hw_pad_open(void) {
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (ids == nullptr) return;
    for (int i = 0; i < count; ++i) hw_pad_open(ids[i]);
    SDL_free(ids);
}

int hw_pad_count(void) { return s_pad_count.load(); }

void hw_pads_close_all(void) {
    for (Pad& pad : s_pads) SDL_CloseGamepad(pad.gamepad);
    s_pads.clear();
    s_pad_count.store(0);
    const std::lock_guard<std::recursive_mutex> lock(s_input_lock);
    pc_input_pad_clear();
}

// ---- Free camera --------------------------------------------------------------------------------

int pc_freecam_active(void) { return s_cam.active.load(); }
int pc_freecam_x(void) { return s_cam.x.load(); }

int pc_freecam_fade_alpha(void) {
    const int counter = s_cam.fade.load();
    if (counter < 0) return 0;
    if (counter <= kFreecamFadeSnap) return counter * 255 / kFreecamFadeSnap;
    return (kFreecamFadeEnd - counter) * 255 / kFreecamFadeSnap;
}

int pc_freecam_paused(void) { return pc_freecam_active() != 0 && pc_cfg_bool("freecam_pause", 0) != 0 ? 1 : 0; }

void pc_freecam_toggle(void) {
    const std::lock_guard<std::recursive_mutex> lock(s_input_lock);
    if (s_cam.fade.load() >= 0) return;
    if (s_cam.returning) {
        s_cam.returning = false;
        return;
    }
    int vx = 0;
    if (s_cam.active.load() != 0) {
        if (!view_x(&vx)) {
            freecam_off();
            return;
        }
        const int d = std::abs(s_cam.x.load() - (vx + kFreecamViewOffset));
        if (d > kFreecamFadeFar) {
            s_cam.fade.store(0);
        } else if (d >= 1) {
            s_cam.returning = true;
        } else {
            freecam_off();
        }
        return;
    }
    if (hw_flow_mode() != kGameplayMode) return;
    if (hw_tolren_active() == 0) {
        pc_toast_show("FREE CAM NEEDS THE SOFTWARE OR HARDWARE RENDERER", 1);
        return;
    }
    if (!view_x(&vx)) return;
    s_cam.x.store(vx + kFreecamViewOffset);
    s_cam.active.store(1);
}

void pc_freecam_tick(void) {
    const std::lock_guard<std::recursive_mutex> lock(s_input_lock);
    const int fade = s_cam.fade.load();
    if (fade >= 0) {
        const int next = fade + 1;
        if (next == kFreecamFadeSnap) freecam_off();
        s_cam.fade.store(next >= kFreecamFadeEnd ? -1 : next);
    }
    if (s_cam.active.load() == 0) return;
    if (hw_flow_mode() != kGameplayMode) {
        freecam_off();
        return;
    }
    int x = s_cam.x.load();
    if (s_cam.returning) {
        int vx = 0;
        if (!view_x(&vx)) {
            freecam_off();
        } else if (x > vx + kFreecamGlideRight) {
            s_cam.x.store(x - kFreecamGlideStep);
        } else if (x < vx - kFreecamGlideLeft) {
            s_cam.x.store(x + kFreecamGlideStep);
        } else {
            freecam_off();
        }
        return;
    }
    const int step = pc_input_active(INPUT_FFWD) != 0 ? kFreecamFastStep : kFreecamStep;
    if (pc_input_active(INPUT_LEFT) != 0) x -= step;
    if (pc_input_active(INPUT_RIGHT) != 0) x += step;
    s_cam.x.store(ws_follow_clamp(hw_output_width(), x));
}

void pc_freecam_debug(int mode, int dx) {
    const std::lock_guard<std::recursive_mutex> lock(s_input_lock);
    if (mode == 0) {
        pc_freecam_toggle();
    } else if (mode == 1 && s_cam.active.load() != 0) {
        s_cam.x.store(s_cam.x.load() + dx);
    }
}

void pc_freecam_reset(void) {
    const std::lock_guard<std::recursive_mutex> lock(s_input_lock);
    freecam_off();
    s_cam.x.store(0);
    s_cam.fade.store(-1);
    s_freecam_action_was = false;
}
