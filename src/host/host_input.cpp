/*
 * Turns SDL gamepad events into press and release codes for the installed sink, keeping a held
 * list per pad so that several pads can share a code. A code is reported released only once no
 * open pad holds it. Each axis becomes two direction codes, pressed past one threshold and
 * released inside a lower one. Pads are opened on add events or by enumeration, up to kHwMaxPads.
 * On removal, a pad's held codes are released straight into the bindings' held set under
 * pc_input_lock, and then the sink is told the bound input changed.
 */
#include "host/host_input.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "app/game_log.h"
#include "host/input_bindings.h"
#include "host/key_codes.h"
#include "host/presentation.h"

// The routing above host compares these without SDL.
static_assert(kKeyReturn == SDLK_RETURN && kKeyEscape == SDLK_ESCAPE && kKeyTab == SDLK_TAB && kKeySpace == SDLK_SPACE);
static_assert(kKeyC == SDLK_C && kKeyD == SDLK_D && kKeyL == SDLK_L && kKeyO == SDLK_O && kKeyS == SDLK_S &&
              kKeyZ == SDLK_Z);
static_assert(kKeyRight == SDLK_RIGHT && kKeyLeft == SDLK_LEFT && kKeyDown == SDLK_DOWN && kKeyUp == SDLK_UP &&
              kKeyLCtrl == SDLK_LCTRL);
static_assert(kPadA == SDL_GAMEPAD_BUTTON_SOUTH && kPadB == SDL_GAMEPAD_BUTTON_EAST &&
              kPadStart == SDL_GAMEPAD_BUTTON_START);
static_assert(kPadUp == SDL_GAMEPAD_BUTTON_DPAD_UP && kPadDown == SDL_GAMEPAD_BUTTON_DPAD_DOWN &&
              kPadLeft == SDL_GAMEPAD_BUTTON_DPAD_LEFT && kPadRight == SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
// Axis direction codes are 100 + 2 × axis for the negative direction and one more for the
// positive, the numbering the binding names use; pad_axis below builds codes from kStickLeft on
// this rule.
static_assert(kStickLeft == 100 + 2 * SDL_GAMEPAD_AXIS_LEFTX && kStickRight == kStickLeft + 1 &&
              kStickUp == 100 + 2 * SDL_GAMEPAD_AXIS_LEFTY && kStickDown == kStickUp + 1);

namespace {

// Axis indices at or above this are ignored, so they never index past the direction flags.
constexpr int kAxes = 6;
// Hysteresis: a direction is pressed only beyond 16,000 and released only back inside 8,000, so a
// stick resting near 12,000 keeps whatever state it had.
constexpr int kAxisPressAt = 16000;
constexpr int kAxisReleaseAt = 8000;

// One open gamepad: what it holds and each axis's two direction flags, its own, so that two pads
// neither release nor overwrite each other.
struct Pad {
    SDL_Gamepad* gamepad = nullptr;
    SDL_JoystickID id = 0;
    // The codes this pad holds now, unordered, each at most once.
    std::vector<int32_t> held;
    bool axis_neg[kAxes] = {};
    bool axis_pos[kAxes] = {};

    bool holds(int32_t code) const { return std::find(held.begin(), held.end(), code) != held.end(); }
};

// Main thread only; the count is also read by the options menu on any thread.
std::vector<Pad> s_pads;
// Stored after every change to s_pads, so other threads can read the count without touching the
// vector.
std::atomic<int> s_pad_count{0};
HwInputSink s_sink{};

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

void send_pad_code(int32_t code, int down) {
    if (s_sink.pad_code != nullptr) s_sink.pad_code(code, down);
}

// A press or release of one code on one pad. Presses always reach the sink (they navigate the
// menu); a release only once no other pad still holds the code.
void pad_code_from(Pad& pad, int32_t code, bool down) {
    // A repeated press, or one of a code another pad holds, is still sent; only the held list
    // stays free of duplicates.
    if (down) {
        if (!pad.holds(code)) pad.held.push_back(code);
        send_pad_code(code, 1);
        return;
    }
    // Releasing a code this pad never recorded as held sends nothing.
    const auto it = std::find(pad.held.begin(), pad.held.end(), code);
    if (it == pad.held.end()) return;
    *it = pad.held.back();
    pad.held.pop_back();
    if (!other_pad_holds(pad, code)) send_pad_code(code, 0);
}

void pad_axis(Pad& pad, int axis, int value) {
    bool& neg = pad.axis_neg[axis];
    bool& pos = pad.axis_pos[axis];
    // Each flag uses the threshold for its current state. Axis 1 going to -20,000 presses code
    // kStickLeft + 2, rising to -10,000 keeps it held, and -7,000 releases it.
    const bool neg_now = neg ? value < -kAxisReleaseAt : value < -kAxisPressAt;
    const bool pos_now = pos ? value > kAxisReleaseAt : value > kAxisPressAt;
    const int32_t code = kStickLeft + 2 * axis;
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
    // Moved out before the swap-remove below overwrites this entry with the last pad.
    const std::vector<int32_t> held = std::move(it->held);
    *it = std::move(s_pads.back());
    s_pads.pop_back();
    s_pad_count.store(static_cast<int>(s_pads.size()));

    // The releases go straight into the bindings' held set rather than through the sink, under the
    // recursive input lock. pc_input_load first reads the bindings if they were never read.
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    pc_input_load();
    // With no pad left, every pad code is cleared at once.
    if (s_pads.empty()) {
        pc_input_pad_clear();
    } else {
        // Only what this pad held, and no other pad holds too.
        for (const int32_t code : held) {
            // s_pads no longer contains the removed pad here, so only the remaining pads keep a
            // code held.
            const bool still =
                std::any_of(s_pads.begin(), s_pads.end(), [code](const Pad& p) { return p.holds(code); });
            if (!still) pc_input_pad_button(code, 0);
        }
    }
    if (s_sink.bound_input_changed != nullptr) s_sink.bound_input_changed();
}

}  // namespace

void hw_set_input_sink(const HwInputSink* sink) { s_sink = sink != nullptr ? *sink : HwInputSink{}; }

// ---- SDL events and gamepads --------------------------------------------------------------------

int hw_handle_sdl_event(const SDL_Event* event) {
    if (event == nullptr) return 0;
    switch (event->type) {
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
        // Only widescreen mode 3 follows the window size. Resize events return 0, so other
        // handlers still see them.
        if (hw_widescreen_mode() == 3) hw_widescreen_refresh();
        return 0;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        Pad* pad = find_pad(event->gaxis.which);
        // Gamepad events are consumed even when the pad is not open here or the axis is out of
        // range.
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
    // Non-gamepads, and any pad beyond kHwMaxPads, are ignored.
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
    // SDL allocates the id array; it is freed with SDL_free once every id has been tried.
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (ids == nullptr) return;
    for (int i = 0; i < count; ++i) hw_pad_open(ids[i]);
    SDL_free(ids);
}

int hw_pad_count(void) { return s_pad_count.load(); }

// Unlike a removal, this sends no releases to the sink and does not call bound_input_changed; it
// empties the pad held set directly.
void hw_pads_close_all(void) {
    for (Pad& pad : s_pads) SDL_CloseGamepad(pad.gamepad);
    s_pads.clear();
    s_pad_count.store(0);
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    pc_input_pad_clear();
}
