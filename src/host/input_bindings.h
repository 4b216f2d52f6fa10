// Action bindings: ten game actions bound per device to up to six
// alternatives, each a chord of up to three keys or pad inputs held together.
// Bindings come from the settings bind_<action> / pad_<action> (or built-in
// defaults); key codes are SDL keycodes, pad codes SDL gamepad button numbers
// or 100 + 2 x axis (+1 for the positive direction) for stick and trigger
// directions. All functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

enum InputAction : int {
    INPUT_LEFT = 0,
    INPUT_RIGHT,
    INPUT_UP,
    INPUT_DOWN,
    INPUT_HOP,
    INPUT_FIRE,
    INPUT_INTERACT,
    INPUT_DROP,
    INPUT_FFWD,
    INPUT_FREECAM,
    INPUT_ACTION_COUNT
};

enum InputDevice : int {
    INPUT_DEV_KEYBOARD = 0,
    INPUT_DEV_PAD = 1,
    INPUT_DEV_TOUCH = 2,  // no bindings, only a flag per action
};

constexpr int kBindingMaxAlternatives = 6;
constexpr int kBindingMaxChord = 3;
constexpr int kBindingMaxName = 23;  // a longer run of text continues as a further name
constexpr int kInputMaxHeld = 24;

struct Binding {
    struct Chord {
        int count;  // 1-3
        std::int32_t codes[kBindingMaxChord];
    };
    int count;  // 0-6
    Chord alternatives[kBindingMaxAlternatives];
};

// Parses a binding text ("LCtrl+Up, W") for the keyboard or the gamepad:
// ',' separates alternatives, '+' chord members; names are matched without
// regard to case and names that mean nothing are dropped.
Binding input_parse_binding(int device, const char* text);

// Keys and pad codes may arrive on a control-channel worker while the main thread handles an
// event: the held sets, the bound input computed from them and the free camera change under this
// lock. Recursive because applying the bound input toggles the free camera, which takes it too.
std::recursive_mutex& pc_input_lock();

void pc_input_load();    // once per process
void pc_input_reload();  // after the control scheme changed

void pc_input_key(std::int32_t keycode, int down);
void pc_input_pad_button(std::int32_t code, int down);
void pc_input_pad_clear();
void pc_input_touch_action(int action, int on);
void pc_input_touch_clear();
void pc_input_release_all();

int pc_input_active_dev(int device, int action);
int pc_input_active(int action);
// The first action whose binding on the device (0 keyboard, 1 gamepad) names the code, alone or
// in a chord; -1 when none does. A key the player bound to an action does that action only.
int pc_input_bound_action(int device, std::int32_t code);

const char* pc_input_action_name(int action);  // "?" outside 0-9
// The binding as text ("LCtrl+Up, W"), cut to fit; empty when unbound.
char* pc_input_binding_str(int device, int action, char* buffer, std::size_t size);
// Binds one code as the action's only alternative and writes it to the
// configuration file. Returns 0, or -1 when nothing was changed.
int pc_input_rebind(int device, int action, std::int32_t code);
// The name of a key (device 0) or pad code (device 1); valid until the
// calling thread's next call.
const char* pc_input_code_name(int device, std::int32_t code);
