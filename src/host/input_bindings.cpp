/*
 * Keeps each action's bindings for the keyboard and the pad, and answers from what is held whether
 * an action is active. A binding text parses into alternatives separated by ',', each a chord of
 * codes joined by '+'. Names come from the tables here, from SDL's key names, or from raw forms
 * such as "0x2C" and "PAD5", and the same naming turns codes back into text for display and for
 * saving a rebinding. Presses, releases and touch flags from any thread update one shared state
 * under its mutex, and queries read it under the same mutex. Bindings come from the config
 * settings, falling back to the defaults table, on the first pc_input_load and on each reload.
 */
#include "host/input_bindings.h"

#include "app/config_text.h"
#include "app/game_log.h"
#include "app/pc_config.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_keycode.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// bindings and held are indexed directly by the device number, so the keyboard's and the pad's
// numbers must both be below 2; touch keeps only per-action flags.
constexpr int kDevicesWithBindings = 2;
constexpr std::size_t kSettingTextSize = 160;
// Longest name built for display or saving; longer SDL key names are cut to it.
constexpr std::size_t kKeyNameMax = 31;

struct ActionInfo {
    const char* display_name;
    const char* key_setting;
    const char* pad_setting;
    const char* key_default;  // null: unbound
    const char* pad_default;
};

// Indexed by action number, so the rows follow the action numbering. Defaults go through the same
// parser as saved settings, and a null default leaves the action unbound.
const ActionInfo kDefaults[INPUT_ACTION_COUNT] = {
    {"LEFT", "bind_left", "pad_left", "Left", "DPLeft, LeftX-"},
    {"RIGHT", "bind_right", "pad_right", "Right", "DPRight, LeftX+"},
    {"UP", "bind_up", "pad_up", "Up", "DPUp, LeftY-"},
    {"DOWN", "bind_down", "pad_down", "Down", "DPDown, LeftY+"},
    {"JUMP", "bind_hop", "pad_hop", nullptr, nullptr},
    {"FIRE", "bind_fire", "pad_fire", "Z, LCtrl, Space, Return", "A, B"},
    {"INTERACT", "bind_interact", "pad_interact", "X, LShift", "X"},
    {"DROP", "bind_drop", "pad_drop", nullptr, nullptr},
    {"FAST FORWARD", "bind_ffwd", "pad_ffwd", "Tab", "RightTrigger"},
    {"FREE CAM", "bind_freecam", "pad_freecam", "C", "Back"},
};
// With modern controls on the keyboard, Space (the jump button) comes first.
constexpr const char* kModernKeyFireDefault = "Space, Z, LCtrl, Return";

struct NamedCode {
    const char* name;
    std::int32_t code;
};

// A code's first name here is how the key is shown and saved, where it
// differs from SDL's own name; later names are aliases.
const NamedCode kNames[] = {
    {"Up", SDLK_UP},         {"Down", SDLK_DOWN},     {"Left", SDLK_LEFT},    {"Right", SDLK_RIGHT},
    {"Space", SDLK_SPACE},   {"Return", SDLK_RETURN}, {"Enter", SDLK_RETURN}, {"LShift", SDLK_LSHIFT},
    {"RShift", SDLK_RSHIFT}, {"LCtrl", SDLK_LCTRL},   {"Ctrl", SDLK_LCTRL},   {"RCtrl", SDLK_RCTRL},
    {"Tab", SDLK_TAB},       {"Esc", SDLK_ESCAPE},
};

constexpr std::int32_t pad_axis(SDL_GamepadAxis axis, bool positive) {
    // Two codes per axis from 100 up: an axis numbered 1 gives 102 for its negative direction and
    // 103 for its positive.
    return 100 + 2 * static_cast<std::int32_t>(axis) + (positive ? 1 : 0);
}

// Triggers have only positive names; any other axis code falls back to the PADn form.
const NamedCode p_names[] = {
    {"A", SDL_GAMEPAD_BUTTON_SOUTH},
    {"B", SDL_GAMEPAD_BUTTON_EAST},
    {"X", SDL_GAMEPAD_BUTTON_WEST},
    {"Y", SDL_GAMEPAD_BUTTON_NORTH},
    {"Back", SDL_GAMEPAD_BUTTON_BACK},
    {"Start", SDL_GAMEPAD_BUTTON_START},
    {"LStick", SDL_GAMEPAD_BUTTON_LEFT_STICK},
    {"RStick", SDL_GAMEPAD_BUTTON_RIGHT_STICK},
    {"LB", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER},
    {"RB", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER},
    {"DPUp", SDL_GAMEPAD_BUTTON_DPAD_UP},
    {"DPDown", SDL_GAMEPAD_BUTTON_DPAD_DOWN},
    {"DPLeft", SDL_GAMEPAD_BUTTON_DPAD_LEFT},
    {"DPRight", SDL_GAMEPAD_BUTTON_DPAD_RIGHT},
    {"LeftX-", pad_axis(SDL_GAMEPAD_AXIS_LEFTX, false)},
    {"LeftX+", pad_axis(SDL_GAMEPAD_AXIS_LEFTX, true)},
    {"LeftY-", pad_axis(SDL_GAMEPAD_AXIS_LEFTY, false)},
    {"LeftY+", pad_axis(SDL_GAMEPAD_AXIS_LEFTY, true)},
    {"RightX-", pad_axis(SDL_GAMEPAD_AXIS_RIGHTX, false)},
    {"RightX+", pad_axis(SDL_GAMEPAD_AXIS_RIGHTX, true)},
    {"RightY-", pad_axis(SDL_GAMEPAD_AXIS_RIGHTY, false)},
    {"RightY+", pad_axis(SDL_GAMEPAD_AXIS_RIGHTY, true)},
    {"LeftTrigger", pad_axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, true)},
    {"RightTrigger", pad_axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, true)},
};

// Fixed capacity: presses beyond kInputMaxHeld codes and repeated presses are dropped, and a
// release moves the last code into the gap, so order means nothing.
struct HeldSet {
    std::int32_t codes[kInputMaxHeld];
    int count;

    bool holds(std::int32_t code) const { return std::find(codes, codes + count, code) != codes + count; }
    void press(std::int32_t code) {
        if (count < kInputMaxHeld && !holds(code)) codes[count++] = code;
    }
    void release(std::int32_t code) {
        std::int32_t* it = std::find(codes, codes + count, code);
        if (it != codes + count) *it = codes[--count];
    }
};

// Events arrive on the main thread and, through the control channel, on its
// workers: one small lock keeps the held sets and the bindings whole.
struct InputState {
    std::mutex mutex;
    // Set only after the bindings are copied in; pc_input_load reads it without the mutex.
    std::atomic<bool> loaded{false};
    // Zero-initialised: until loaded, every binding has no alternatives and no key or pad action
    // is active.
    Binding bindings[kDevicesWithBindings][INPUT_ACTION_COUNT] = {};
    HeldSet held[kDevicesWithBindings] = {};
    bool touch[INPUT_ACTION_COUNT] = {};
};

InputState& state() {
    static InputState s_state;
    return s_state;
}

bool valid_action(int action) { return action >= 0 && action < INPUT_ACTION_COUNT; }
bool has_bindings(int device) { return device == INPUT_DEV_KEYBOARD || device == INPUT_DEV_PAD; }

// Case-insensitive, first match wins, so an alias such as "Enter" resolves to the same code as
// "Return".
bool lookup(const NamedCode* table, std::size_t size, const char* name, std::int32_t* code) {
    for (std::size_t i = 0; i < size; ++i) {
        if (strcasecmp(table[i].name, name) == 0) {
            *code = table[i].code;
            return true;
        }
    }
    return false;
}

// First match by code, so the first name listed for a code is the one shown and saved.
const char* name_of(const NamedCode* table, std::size_t size, std::int32_t code) {
    for (std::size_t i = 0; i < size; ++i) {
        if (table[i].code == code) return table[i].name;
    }
    return nullptr;
}

// "<prefix><digits>" with digits in the given base (at most max_digits); the
// value, or -1 when the name has another form.
long long numbered_name(const char* name, const char* prefix, int base, std::size_t max_digits) {
    const std::size_t prefix_length = std::strlen(prefix);
    if (strncasecmp(name, prefix, prefix_length) != 0) return -1;
    const char* digits = name + prefix_length;
    const std::size_t length = std::strlen(digits);
    if (length == 0 || length > max_digits) return -1;
    long long value = 0;
    for (const char* p = digits; *p; ++p) {
        const int c = static_cast<unsigned char>(*p);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            return -1;
        value = value * base + digit;
    }
    return value;
}

std::int32_t key_code_from_name(const char* name) {
    std::int32_t code;
    if (lookup(kNames, std::size(kNames), name, &code)) return code;
    // A raw keycode: how keys whose names cannot stand in a binding text are saved.
    const long long raw = numbered_name(name, "0x", 16, 8);
    // Goes through uint32 so that a full 32-bit hex value comes back as the same bit pattern in an
    // int32.
    if (raw >= 0) return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    const unsigned char first = static_cast<unsigned char>(name[0]);
    // A single letter or digit is its own lowercase character code: "Z" gives 'z'.
    if (name[1] == '\0' && std::isalnum(first)) return std::tolower(first);
    return static_cast<std::int32_t>(SDL_GetKeyFromName(name));
}

std::int32_t pad_code_from_name(const char* name) {
    std::int32_t code;
    if (lookup(p_names, std::size(p_names), name, &code)) return code;
    // "PAD%d", the name shown for buttons outside the table.
    const long long numbered = numbered_name(name, "PAD", 10, 9);
    return numbered >= 0 ? static_cast<std::int32_t>(numbered) : -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The code of one name, or false when it names nothing on the device.
bool code_from_name(int device, const char* name, std::int32_t* code) {
    // A keyboard code of 0 counts as no key, which rejects "0x0" and names SDL does not recognise;
    // a pad code must be non-negative.
    if (device == INPUT_DEV_KEYBOARD) {
        *code = key_code_from_name(name);
        return *code != 0;
    }
    *code = pad_code_from_name(name);
    return *code >= 0;
}

// Whether text[0, length), trailing blanks removed, names something on the device.
bool names_code(int device, const char* text, std::size_t length, std::int32_t* code) {
    while (length > 0 && is_blank(text[length - 1])) --length;
    // Empty, or longer than kBindingMaxName, names nothing.
    if (length == 0 || length > kBindingMaxName) return false;
    char name[kBindingMaxName + 1];
    std::memcpy(name, text, length);
    name[length] = '\0';
    return code_from_name(device, name, code);
}

// Some names hold a '+' ("LeftX+", "Keypad +", "Keypad +/-"). The name at the start of
// the text is the longest one that means something and ends before a '+', a ',' or the
// end, or on a '+' when the name without it means nothing; the length of text it spans,
// 0 when there is none. Every other '+' joins chord members.
std::size_t known_name_length(int device, const char* text, std::int32_t* code) {
    // Each later candidate overwrites best, so the longest prefix that names something wins.
    std::size_t best = 0;
    for (std::size_t i = 0;; ++i) {
        const char c = text[i];
        if (c == '+' || c == ',' || c == '\0') {
            std::int32_t found;
            if (names_code(device, text, i, &found)) {
                best = i;
                *code = found;
            } else if (c == '+' && i > 0 && names_code(device, text, i + 1, &found)) {
                best = i + 1;
                *code = found;
            }
        }
        // The scan never passes a ',', so one name cannot span two alternatives.
        if (c == ',' || c == '\0') return best;
    }
}

// Copies at most size - 1 characters and always terminates; does nothing when size is 0.
void copy_cut(char* buffer, std::size_t size, const char* text) {
    if (size == 0) return;
    const std::size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// The raw form every code has: "0x2C" for a key, "PAD5" for a pad input.
void raw_code_name(int device, std::int32_t code, char* buffer, std::size_t size) {
    if (device == INPUT_DEV_KEYBOARD) {
        // Printed unsigned, so a negative keycode shows as its 32-bit pattern, which
        // key_code_from_name turns back into the same value.
        std::snprintf(buffer, size, "0x%X", static_cast<unsigned>(code));
    } else {
        std::snprintf(buffer, size, "PAD%d", static_cast<int>(code));
    }
}

void key_name(std::int32_t code, char* buffer, std::size_t size) {
    if (const char* name = name_of(kNames, std::size(kNames), code)) {
        copy_cut(buffer, size, name);
        return;
    }
    char sdl_name[kKeyNameMax + 1];
    copy_cut(sdl_name, sizeof sdl_name, SDL_GetKeyName(static_cast<SDL_Keycode>(code)));
    // An empty SDL name falls back to the raw hex form, so every key code gets some name.
    if (sdl_name[0] == '\0') raw_code_name(INPUT_DEV_KEYBOARD, code, sdl_name, sizeof sdl_name);
    copy_cut(buffer, size, sdl_name);
}

void pad_name(std::int32_t code, char* buffer, std::size_t size) {
    if (const char* name = name_of(p_names, std::size(p_names), code)) {
        copy_cut(buffer, size, name);
    } else {
        raw_code_name(INPUT_DEV_PAD, code, buffer, size);
    }
}

void code_name(int device, std::int32_t code, char* buffer, std::size_t size) {
    if (device == INPUT_DEV_KEYBOARD)
        key_name(code, buffer, size);
    else
        pad_name(code, buffer, size);
}

// Every code of the chord must be held. An empty chord would count as held, but the parser never
// stores one.
bool chord_held(const Binding::Chord& chord, const HeldSet& held) {
    for (int i = 0; i < chord.count; ++i) {
        if (!held.holds(chord.codes[i])) return false;
    }
    return true;
}

// Any one alternative is enough; a binding with none is never held.
bool binding_held(const Binding& binding, const HeldSet& held) {
    for (int i = 0; i < binding.count; ++i) {
        if (chord_held(binding.alternatives[i], held)) return true;
    }
    return false;
}

// The caller holds s.mutex. Touch ignores bindings and reads its per-action flag.
bool active_locked(const InputState& s, int device, int action) {
    if (device == INPUT_DEV_TOUCH) return s.touch[action];
    return binding_held(s.bindings[device][action], s.held[device]);
}

const char* setting_of(int device, int action) {
    return device == INPUT_DEV_KEYBOARD ? kDefaults[action].key_setting : kDefaults[action].pad_setting;
}

void parse_all(Binding (&out)[kDevicesWithBindings][INPUT_ACTION_COUNT]) {
    pc_config_load();
    const bool modern_keyboard = pc_modern_kb() != 0;
    for (int device = 0; device < kDevicesWithBindings; ++device) {
        for (int action = 0; action < INPUT_ACTION_COUNT; ++action) {
            char text[kSettingTextSize];
            const ActionInfo& info = kDefaults[action];
            const char* chosen = text;
            // A setting that is absent or empty takes the table's default, and a null default
            // becomes "", which parses to no alternatives.
            if (!pc_cfg_show(setting_of(device, action), text, sizeof text, nullptr) || !text[0]) {
                chosen = device == INPUT_DEV_KEYBOARD ? info.key_default : info.pad_default;
                if (device == INPUT_DEV_KEYBOARD && action == INPUT_FIRE && modern_keyboard) {
                    chosen = kModernKeyFireDefault;
                }
            }
            out[device][action] = input_parse_binding(device, chosen ? chosen : "");
        }
    }
}

void press_or_release(int device, std::int32_t code, int down) {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    HeldSet& held = s.held[device];
    if (down)
        held.press(code);
    else
        held.release(code);
}

void load_bindings() {
    // Parsed into a local copy before the lock is taken, so config reading never holds the mutex
    // and readers see either all the old bindings or all the new.
    Binding parsed[kDevicesWithBindings][INPUT_ACTION_COUNT];
    parse_all(parsed);
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    std::memcpy(s.bindings, parsed, sizeof parsed);
    s.loaded = true;
}

// True when the text binds exactly this one code.
bool reads_back_as(int device, const char* text, std::int32_t code) {
    const Binding b = input_parse_binding(device, text);
    return b.count == 1 && b.alternatives[0].count == 1 && b.alternatives[0].codes[0] == code;
}

bool fits_binding_text(const char* name) {
    for (const char* p = name; *p; ++p) {
        // A ',' would split the saved text into two alternatives. Names with one, or with a
        // control character, are saved in raw form instead.
        if (*p == ',' || static_cast<unsigned char>(*p) < 0x20) return false;
    }
    return true;
}

// The name a rebinding saves: the code's own name when it reads back as the
// code, else the raw form ("0x2C" for the comma key, "PAD%d"); false when no
// name reads back (a key code 0, a negative pad code).
bool saved_name(int device, std::int32_t code, char* buffer, std::size_t size) {
    code_name(device, code, buffer, size);
    // A pad code n that is missing from the table is named "PADn"; that reads back as n, so it is
    // kept.
    if (fits_binding_text(buffer) && reads_back_as(device, buffer, code)) return true;
    raw_code_name(device, code, buffer, size);
    return reads_back_as(device, buffer, code);
}

// Appends to a buffer, cutting at its end.
struct TextOut {
    char* buffer;
    std::size_t size;
    std::size_t used;

    // Stops one character short of size and terminates after every add, so the result is a cut but
    // terminated string; size must be above 0.
    void add(const char* text) {
        for (; *text && used + 1 < size; ++text) buffer[used++] = *text;
        buffer[used] = '\0';
    }
};

// One buffer per thread: the pointer pc_input_code_name returns holds its name until the same
// thread calls it again.
thread_local char t_code_name[kKeyNameMax + 1];

}  // namespace

Binding input_parse_binding(int device, const char* text) {
    Binding binding{};
    // Touch, any other device without bindings, and a null text give an empty binding.
    if (!text || !has_bindings(device)) return binding;
    Binding::Chord chord{};
    const char* p = text;
    // Once kBindingMaxAlternatives alternatives are stored, the rest of the text is ignored.
    while (binding.count < kBindingMaxAlternatives) {
        while (is_blank(*p)) ++p;
        std::int32_t code = 0;
        bool named = false;
        // Pad "DPLeft, LeftX-": "DPLeft" is known up to the ',' and closes the first alternative.
        // The blank is skipped, and "LeftX-" closes the second at the end.
        if (const std::size_t known = known_name_length(device, p, &code); known > 0) {
            p += known;
            named = true;
        } else {
            // Up to the next separator, or the first 23 characters of a longer run.
            const char* start = p;
            while (*p && *p != ',' && *p != '+' && p - start < kBindingMaxName) ++p;
            // An unknown name is skipped, but its separator still counts: "A, Foo, B" gives two
            // alternatives, and "Foo+A" gives a chord of A alone.
            named = names_code(device, start, static_cast<std::size_t>(p - start), &code);
        }
        // Codes beyond kBindingMaxChord in one chord are dropped; duplicates are kept.
        if (named && chord.count < kBindingMaxChord) chord.codes[chord.count++] = code;
        if (*p == '+') {
            ++p;
        } else if (*p == ',' || *p == '\0') {
            // A chord with no known name is not stored, so ",," or "Foo" alone leave no empty
            // alternative.
            if (chord.count > 0) binding.alternatives[binding.count++] = chord;
            chord = Binding::Chord{};
            if (*p == '\0') break;
            ++p;
        }
        // Otherwise the name ended without a separator (cut at its longest, or
        // closed by its own '+' as in "RightX+B"): the rest continues as a further
        // name of the chord.
    }
    return binding;
}

std::recursive_mutex& pc_input_lock() {
    // A recursive mutex, separate from the state mutex. Host input holds it around its pad
    // releases and pc_input_load, calls that take the state mutex inside.
    static std::recursive_mutex lock;
    return lock;
}

void pc_input_load() {
    // Reads the bindings only the first time; later setting changes need pc_input_reload.
    if (!state().loaded) load_bindings();
}

// Re-reads every binding; held codes and touch flags are kept.
void pc_input_reload() { load_bindings(); }

void pc_input_key(std::int32_t keycode, int down) { press_or_release(INPUT_DEV_KEYBOARD, keycode, down); }

void pc_input_pad_button(std::int32_t code, int down) { press_or_release(INPUT_DEV_PAD, code, down); }

void pc_input_pad_clear() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // Clears only the pad's held codes; keyboard codes and touch flags stay.
    s.held[INPUT_DEV_PAD].count = 0;
}

void pc_input_touch_action(int action, int on) {
    if (!valid_action(action)) return;
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    s.touch[action] = on != 0;
}

void pc_input_touch_clear() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    std::fill(std::begin(s.touch), std::end(s.touch), false);
}

void pc_input_release_all() {
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    for (HeldSet& held : s.held) held.count = 0;
    std::fill(std::begin(s.touch), std::end(s.touch), false);
}

int pc_input_active_dev(int device, int action) {
    // Touch is accepted here though it has no bindings, because active_locked reads its flags.
    if (!valid_action(action) || device < 0 || device > INPUT_DEV_TOUCH) return 0;
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return active_locked(s, device, action) ? 1 : 0;
}

int pc_input_active(int action) {
    if (!valid_action(action)) return 0;
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    return active_locked(s, INPUT_DEV_KEYBOARD, action) || active_locked(s, INPUT_DEV_PAD, action) ||
                   active_locked(s, INPUT_DEV_TOUCH, action)
               ? 1
               : 0;
}

int pc_input_bound_action(int device, std::int32_t code) {
    if (!has_bindings(device)) return -1;
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    // Returns the first action in table order whose binding has the code in any chord, even a
    // chord that also needs other codes; -1 when none has it.
    for (int action = 0; action < INPUT_ACTION_COUNT; ++action) {
        const Binding& binding = s.bindings[device][action];
        for (int i = 0; i < binding.count; ++i) {
            const Binding::Chord& chord = binding.alternatives[i];
            if (std::find(chord.codes, chord.codes + chord.count, code) != chord.codes + chord.count) return action;
        }
    }
    return -1;
}

const char* pc_input_action_name(int action) { return valid_action(action) ? kDefaults[action].display_name : "?"; }

char* pc_input_binding_str(int device, int action, char* buffer, std::size_t size) {
    // A null buffer is returned as it is. Otherwise the result is always terminated, and empty for
    // a bad action or device.
    if (!buffer || size == 0) return buffer;
    buffer[0] = '\0';
    if (!valid_action(action) || !has_bindings(device)) return buffer;
    Binding binding;
    {
        InputState& s = state();
        std::lock_guard lock(s.mutex);
        // Copied under the lock and named outside it, so the SDL name lookups do not hold the
        // mutex.
        binding = s.bindings[device][action];
    }
    TextOut out{buffer, size, 0};
    for (int i = 0; i < binding.count; ++i) {
        // Codes are written with their shown names, so an alias such as "Enter" comes back as
        // "Return", and the text is cut at size.
        if (i > 0) out.add(", ");
        const Binding::Chord& chord = binding.alternatives[i];
        for (int j = 0; j < chord.count; ++j) {
            if (j > 0) out.add("+");
            char name[kKeyNameMax + 1];
            code_name(device, chord.codes[j], name, sizeof name);
            out.add(name);
        }
    }
    return buffer;
}

int pc_input_rebind(int device, int action, std::int32_t code) {
    if (!valid_action(action) || !has_bindings(device)) return -1;
    const char* setting = setting_of(device, action);
    char name[kKeyNameMax + 1];
    if (!saved_name(device, code, name, sizeof name)) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "input", "not rebinding %s: code %d has no name that reads back",
                             setting, static_cast<int>(code));
        return -1;
    }
    // Quotes and backslashes in the name are escaped for the file.
    pc_cfg_persist(setting, config_text::quoted_key(name).c_str());
    // Parsed back from the saved name, so the binding in memory is what the saved text gives. The
    // action is left with only this code, and its other alternatives are gone.
    const Binding binding = input_parse_binding(device, name);
    InputState& s = state();
    std::lock_guard lock(s.mutex);
    s.bindings[device][action] = binding;
    return 0;
}

const char* pc_input_code_name(int device, std::int32_t code) {
    t_code_name[0] = '\0';
    // Touch and other devices without bindings give an empty name.
    if (has_bindings(device)) code_name(device, code, t_code_name, sizeof t_code_name);
    return t_code_name;
}
