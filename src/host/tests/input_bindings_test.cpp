// Action bindings: parsing binding texts, defaults, held sets and chords,
// display texts, and rebinding through the configuration file.
#include "host/input_bindings.h"

#include "app/game_log.h"
#include "app/pc_config.h"
#include "testing/child_process.h"
#include "testing/counting_new.h"

#include <SDL3/SDL_keycode.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Alternatives = std::vector<std::vector<std::int32_t>>;

// Every test in this program shares one configuration file in a fresh folder;
// the configuration is read once per process.
class ConfigFolder : public ::testing::Environment {
public:
    // Makes a fresh folder holding a config file with only a log level, points TOLVERCAST_CONFIG
    // at it (overwriting any value already set) and loads it once for the whole process, so every
    // binding setting starts unset and takes its default.
    void SetUp() override {
        folder = std::make_unique<test_support::TempDir>();
        ASSERT_FALSE(folder->path().empty());
        path = folder->file("tolvercast.json");
        test_support::write_text(path, "{\n  \"log_level\": \"info\"\n}\n");
        setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
        pc_config_load();
    }
    void TearDown() override { folder.reset(); }

    static inline std::unique_ptr<test_support::TempDir> folder;
    // Kept so that file_text can reread the same file that rebinding writes to.
    static inline std::string path;
};

// Registered during static initialisation, so googletest runs SetUp before the first test and
// takes ownership of the environment.
const auto* const g_config_folder = ::testing::AddGlobalTestEnvironment(new ConfigFolder);

// Reads the whole file again on each call, so a check sees whatever the last persist wrote.
std::string file_text() { return test_support::read_text(ConfigFolder::path); }

// The JSON value of a key in the file, as written.
std::string saved_value(const std::string& key) {
    const std::string text = file_text();
    const std::size_t at = text.find("\"" + key + "\": ");
    if (at == std::string::npos) return "(absent)";
    // Skips the quote, the key, the closing quote, the colon and the blank; for "bind_fire", found
    // at p, the value starts at p + 9 + 4 = p + 13.
    const std::size_t start = at + key.size() + 4;
    // Takes the rest of that line as the value; a key on the file's last line has no newline after
    // it, and find then gives npos, so substr runs to the end of the text.
    std::string value = text.substr(start, text.find('\n', start) - start);
    // Every pair except the last ends in a comma, which is not part of the value.
    if (!value.empty() && value.back() == ',') value.pop_back();
    return value;
}

// Copies only the first count alternatives, and only the first count codes of each, into vectors
// so that EXPECT_EQ can compare and print them.
Alternatives alternatives(const Binding& b) {
    Alternatives out;
    for (int i = 0; i < b.count; ++i) {
        const Binding::Chord& c = b.alternatives[i];
        out.emplace_back(c.codes, c.codes + c.count);
    }
    return out;
}

std::string binding_str(int device, int action, std::size_t size = 256) {
    // The buffer is filled with '#' and never shorter than one byte, but the requested size is
    // passed through unchanged, so a size of 0 still hands over a valid pointer.
    std::vector<char> buffer(size > 0 ? size : 1, '#');
    return pc_input_binding_str(device, action, buffer.data(), size);
}

// Indexed by action number, so the order must match the action constants; setting_name builds each
// setting's name from it.
const char* const kActionKeys[INPUT_ACTION_COUNT] = {"left", "right",    "up",   "down", "hop",
                                                     "fire", "interact", "drop", "ffwd", "freecam"};

std::string setting_name(int device, int action) {
    // Any device other than the keyboard gets the "pad_" prefix, so this is only called with the
    // keyboard or the pad.
    return std::string(device == INPUT_DEV_KEYBOARD ? "bind_" : "pad_") + kActionKeys[action];
}

// Clears every binding setting, held input and override a test may have left.
class Bindings : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        for (int device : {INPUT_DEV_KEYBOARD, INPUT_DEV_PAD}) {
            for (int action = 0; action < INPUT_ACTION_COUNT; ++action) {
                // Empty in the file means the default; a rebinding may have saved one.
                pc_cfg_persist(setting_name(device, action).c_str(), "\"\"");
                pc_cfg_set(setting_name(device, action).c_str(), nullptr);
            }
        }
        pc_cfg_set("modern_controls_keyboard", nullptr);
        // Held codes from one test would otherwise still complete chords in the next.
        pc_input_release_all();
        pc_input_reload();
    }
};

TEST(BindingText, ParsesIntoAlternatives) {
    const std::int32_t a = 'a', b = 'b', c = 'c', d = 'd', e = 'e', f = 'f', w = 'w', x = 'x', z = 'z';
    struct Case {
        int device;
        const char* text;
        Alternatives expected;
    };
    // At most six alternatives are kept ("a,…,h" keeps a to f) and at most three codes per chord
    // ("a+b+c+d" keeps a, b, c). Blanks, empty pieces and stray '+' are skipped. An unknown name
    // drops out of its chord, and a chord left empty is dropped, so "NoSuchKey+z" is just z. In
    // the long list, tab is the ninth alternative, so it is cut.
    const Case cases[] = {
        {0, "LCtrl+Up, W", {{SDLK_LCTRL, SDLK_UP}, {w}}},
        {0, "  z , \t x  ", {{z}, {x}}},
        {0, "", {}},
        {0, "   ", {}},
        {0, ",,, z,,  ,x,", {{z}, {x}}},
        {0, "+z+", {{z}}},
        {0, "z+ +x", {{z, x}}},
        {0, "a,b,c,d,e,f,g,h", {{a}, {b}, {c}, {d}, {e}, {f}}},
        {0, "a+b+c+d", {{a, b, c}}},
        {0, "NoSuchKey, z", {{z}}},
        {0, "NoSuchKey+z", {{z}}},
        {0, "NoSuchKey", {}},
        {0,
         "lctrl+UP, esc, SPACE, enter, ctrl, rctrl, lshift, RSHIFT, tab",
         {{SDLK_LCTRL, SDLK_UP}, {SDLK_ESCAPE}, {SDLK_SPACE}, {SDLK_RETURN}, {SDLK_LCTRL}, {SDLK_RCTRL}}},
        {0, "down, left, right, Return", {{SDLK_DOWN}, {SDLK_LEFT}, {SDLK_RIGHT}, {SDLK_RETURN}}},
        {0, "Q, 7, f1, Keypad 1, Escape", {{'q'}, {'7'}, {SDLK_F1}, {SDLK_KP_1}, {SDLK_ESCAPE}}},
        // Names are at most 23 characters: a 24-character run is two names.
        {0, "Space                  X", {{SDLK_SPACE, x}}},
        {0, "Space                 X", {}},
        {0, "aaaaaaaaaaaaaaaaaaaaaaab", {{b}}},
        {0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", {{b}}},
        // The raw keycode form saved for keys whose names cannot stand here.
        {0, "0x2C, 0X2b", {{SDLK_COMMA}, {SDLK_PLUS}}},
        {0, "0x, 0x0, 0x123456789", {}},
        {1, "A+B+X+Y", {{0, 1, 2}}},
        {1, "None", {}},
        {1, "a, dpleft, LEFTX-, Back, Start, LStick, RStick, LB, RB", {{0}, {13}, {100}, {4}, {6}, {7}}},
        {1, "RightTrigger, LeftTrigger, RightY+, DPUp, DPDown, DPRight", {{111}, {109}, {107}, {11}, {12}, {14}}},
        {1, "PAD5, pad15, PAD-1, PAD", {{5}, {15}}},
        {1, "Left", {}},  // a key name means nothing on the pad
        {2, "A", {}},     // touch has no bindings
    };
    // SCOPED_TRACE names the device and text on any failing comparison in this loop.
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "device " << k.device << " \"" << k.text << '"');
        EXPECT_EQ(alternatives(input_parse_binding(k.device, k.text)), k.expected);
    }
    // A null text parses like an empty one, giving no alternatives.
    EXPECT_EQ(input_parse_binding(0, nullptr).count, 0);
}

TEST(BindingText, APlusBelongsToTheLongestNameThatMeansSomething) {
    // SDL names two keys with a '+' ("Keypad +", "Keypad +/-"), the pad table its axis
    // directions ("LeftX+"). Elsewhere a '+' joins chord members.
    const std::int32_t a = 'a', z = 'z';
    struct Case {
        int device;
        const char* text;
        Alternatives expected;
    };
    // Parsing prefers the longest name: "Keypad ++z" is Keypad + joined with z. On the pad, the
    // '+' that ends an axis name also joins the next member, so "RightX+B" gives 105 and 1. "LeftX
    // +", with the blank, gives nothing, and a keyboard name on the pad is dropped.
    const Case cases[] = {
        {0, "Keypad +, Keypad ++z, a+Keypad +", {{SDLK_KP_PLUS}, {SDLK_KP_PLUS, z}, {a, SDLK_KP_PLUS}}},
        // The name SDL gives the plus-minus key, shown in the options, binds that key.
        {0, "Keypad +/-", {{SDLK_KP_PLUSMINUS}}},
        {0, "keypad +/- , KEYPAD +", {{SDLK_KP_PLUSMINUS}, {SDLK_KP_PLUS}}},
        {0, "Keypad +/-+Up, LCtrl+Keypad +/-", {{SDLK_KP_PLUSMINUS, SDLK_UP}, {SDLK_LCTRL, SDLK_KP_PLUSMINUS}}},
        {0, "Keypad ++Keypad +/-+z", {{SDLK_KP_PLUS, SDLK_KP_PLUSMINUS, z}}},
        {0, "Keypad, Keypad+/-", {}},  // SDL's names have the blank
        {0, "Up+", {{SDLK_UP}}},
        {1, "LeftX+, LeftY++A, RightX+B, A+RightY+, LeftX +", {{101}, {103, 0}, {105, 1}, {0, 107}}},
        {1, "RightTrigger+LeftY+, Keypad +/-", {{111, 103}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "device " << k.device << " \"" << k.text << '"');
        EXPECT_EQ(alternatives(input_parse_binding(k.device, k.text)), k.expected);
    }
}

TEST_F(Bindings, DefaultsWithAndWithoutModernKeyboardControls) {
    // Indexed by action. Hop and drop have no keyboard default and no pad default, so their texts
    // are empty.
    const char* keyboard[] = {"Left",      "Right", "Up",  "Down", "", "Z, LCtrl, Space, Return",
                              "X, LShift", "",      "Tab", "C"};
    const char* pad[] = {"DPLeft, LeftX-",
                         "DPRight, LeftX+",
                         "DPUp, LeftY-",
                         "DPDown, LeftY+",
                         "",
                         "A, B",
                         "X",
                         "",
                         "RightTrigger",
                         "Back"};
    for (int action = 0; action < INPUT_ACTION_COUNT; ++action) {
        SCOPED_TRACE(pc_input_action_name(action));
        EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, action), keyboard[action]);
        EXPECT_EQ(binding_str(INPUT_DEV_PAD, action), pad[action]);
    }

    // Modern keyboard controls only reorder the keyboard's fire keys, putting Space first; the pad
    // defaults stay the same.
    pc_cfg_set("modern_controls_keyboard", "true");
    pc_input_reload();
    EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, INPUT_FIRE), "Space, Z, LCtrl, Return");
    EXPECT_EQ(binding_str(INPUT_DEV_PAD, INPUT_FIRE), "A, B");

    // A set but empty setting also takes the default; a set one replaces it.
    pc_cfg_set("bind_fire", "");
    pc_cfg_set("pad_fire", "Y");
    pc_input_reload();
    EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, INPUT_FIRE), "Space, Z, LCtrl, Return");
    EXPECT_EQ(binding_str(INPUT_DEV_PAD, INPUT_FIRE), "Y");
}

TEST_F(Bindings, LoadParsesOnlyOnce) {
    pc_input_load();
    pc_cfg_set("bind_drop", "Q");
    pc_input_load();
    // The second load left the parsed bindings alone, so the new setting is not seen; only reload
    // reparses it.
    EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, INPUT_DROP), "");
    pc_input_reload();
    EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, INPUT_DROP), "Q");
}

TEST_F(Bindings, ChordsHeldAndReleased) {
    // Defaults: Z fires, and so does left Control with Z.
    pc_input_key('z', 1);
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 1);
    // Z alone is still an alternative, so holding an extra key does not stop fire.
    pc_input_key(SDLK_LCTRL, 1);
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 1);
    pc_input_key('z', 0);
    pc_input_key(SDLK_LCTRL, 0);
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 0);

    pc_cfg_set("bind_fire", "LCtrl+Up, W");
    pc_cfg_set("pad_fire", "LB+RB+A");
    pc_input_reload();
    pc_input_key(SDLK_LCTRL, 1);
    // Half of the chord, on the keyboard, is not enough.
    EXPECT_EQ(pc_input_active_dev(INPUT_DEV_KEYBOARD, INPUT_FIRE), 0);
    pc_input_key(SDLK_UP, 1);
    EXPECT_EQ(pc_input_active_dev(INPUT_DEV_KEYBOARD, INPUT_FIRE), 1);
    EXPECT_EQ(pc_input_active(INPUT_UP), 1);  // Up alone is still up
    pc_input_key(SDLK_LCTRL, 0);
    // Letting one member go breaks the chord even though Up is still held.
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 0);
    pc_input_key('w', 1);
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 1);
    pc_input_key('w', 0);
    pc_input_key(SDLK_UP, 0);

    // LB and RB here are pad codes 9 and 10; the chord needs A (0) as well before fire becomes
    // active.
    pc_input_pad_button(9, 1);
    pc_input_pad_button(10, 1);
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 0);
    pc_input_pad_button(0, 1);
    EXPECT_EQ(pc_input_active_dev(INPUT_DEV_PAD, INPUT_FIRE), 1);
    EXPECT_EQ(pc_input_active_dev(INPUT_DEV_KEYBOARD, INPUT_FIRE), 0);
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 1);
    // Clearing the pad's held codes ends its chord without individual releases.
    pc_input_pad_clear();
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 0);

    // Touch has a flag per action and nothing else.
    pc_input_touch_action(INPUT_DROP, 1);
    EXPECT_EQ(pc_input_active_dev(INPUT_DEV_TOUCH, INPUT_DROP), 1);
    EXPECT_EQ(pc_input_active(INPUT_DROP), 1);
    pc_input_touch_action(INPUT_ACTION_COUNT, 1);  // ignored
    pc_input_touch_clear();
    EXPECT_EQ(pc_input_active(INPUT_DROP), 0);

    // An action or device out of range reads as inactive rather than failing; 10 is one past the
    // last action.
    for (const auto& [device, action] : {std::pair{0, -1}, {0, 10}, {3, 0}, {-1, 0}}) {
        EXPECT_EQ(pc_input_active_dev(device, action), 0);
    }
    EXPECT_EQ(pc_input_active(-1), 0);
    EXPECT_EQ(pc_input_active(INPUT_ACTION_COUNT), 0);
}

TEST_F(Bindings, HeldSetKeepsAtMost24Codes) {
    // Exactly kInputMaxHeld codes, so the keyboard's held set is full and 'z' cannot get in.
    const std::int32_t filler[kInputMaxHeld] = {'a', 'b', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'm', 'n',
                                                'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'y', '1', '2', '3'};
    for (std::int32_t code : filler) pc_input_key(code, 1);
    pc_input_key('a', 1);  // already held: no second entry
    pc_input_key('z', 1);  // the 25th: ignored
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 0);

    // Frees one slot; the following 'z' fills it, and fire turns on.
    pc_input_key('d', 0);  // from the middle: the last entry moves in
    pc_input_key('z', 1);
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 1);

    pc_cfg_set("bind_drop", "a+3+y");
    pc_input_reload();
    // 'a', '3' and 'y' are still found after the removal reordered the set, so the chord holds.
    EXPECT_EQ(pc_input_active(INPUT_DROP), 1);  // the moved entries are still held
    pc_input_key('a', 0);
    EXPECT_EQ(pc_input_active(INPUT_DROP), 0);

    std::int32_t pad_codes[kInputMaxHeld + 1];
    // The pad has its own held set of the same size: 200 to 223 fill it, and A, pressed 25th, is
    // dropped until 200 is released.
    for (int i = 0; i <= kInputMaxHeld; ++i) pad_codes[i] = 200 + i;
    pad_codes[kInputMaxHeld] = 0;  // A, the 25th
    for (std::int32_t code : pad_codes) pc_input_pad_button(code, 1);
    EXPECT_EQ(pc_input_active_dev(INPUT_DEV_PAD, INPUT_FIRE), 0);
    pc_input_pad_button(200, 0);
    pc_input_pad_button(0, 1);
    EXPECT_EQ(pc_input_active_dev(INPUT_DEV_PAD, INPUT_FIRE), 1);

    // Empties both held sets at once.
    pc_input_release_all();
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 0);
}

TEST_F(Bindings, NamesAndDisplayTexts) {
    const char* names[] = {"LEFT", "RIGHT",    "UP",   "DOWN",         "JUMP",
                           "FIRE", "INTERACT", "DROP", "FAST FORWARD", "FREE CAM"};
    for (int action = 0; action < INPUT_ACTION_COUNT; ++action) {
        EXPECT_STREQ(pc_input_action_name(action), names[action]);
    }
    EXPECT_STREQ(pc_input_action_name(10), "?");
    EXPECT_STREQ(pc_input_action_name(-1), "?");

    // Cut to the buffer.
    EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, INPUT_FIRE, 8), "Z, LCtr");
    EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, INPUT_FIRE, 2), "Z");
    EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, INPUT_FIRE, 1), "");
    char untouched[1] = {'#'};
    // With size 0 the buffer is returned unwritten; a null buffer gives null back.
    EXPECT_EQ(pc_input_binding_str(INPUT_DEV_KEYBOARD, INPUT_FIRE, untouched, 0), untouched);
    EXPECT_EQ(untouched[0], '#');
    EXPECT_EQ(pc_input_binding_str(INPUT_DEV_KEYBOARD, INPUT_FIRE, nullptr, 8), nullptr);
    EXPECT_EQ(binding_str(INPUT_DEV_TOUCH, INPUT_FIRE), "");
    EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, INPUT_ACTION_COUNT), "");

    pc_cfg_set("bind_drop", "LCtrl+RShift+Esc, Keypad 1, 0x40000999");
    pc_cfg_set("pad_drop", "LB+PAD5, RightX-");
    pc_input_reload();
    // A keycode without an SDL name is shown in the 0x form that parses back, so the text
    // round-trips.
    EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, INPUT_DROP), "LCtrl+RShift+Esc, Keypad 1, 0x40000999");
    EXPECT_EQ(binding_str(INPUT_DEV_PAD, INPUT_DROP), "LB+PAD5, RightX-");

    struct CodeName {
        int device;
        std::int32_t code;
        const char* name;
    };
    const CodeName code_names[] = {
        {0, SDLK_ESCAPE, "Esc"},
        {0, SDLK_RETURN, "Return"},
        {0, SDLK_RCTRL, "RCtrl"},
        {0, 'q', "Q"},
        {0, SDLK_F1, "F1"},
        {0, SDLK_COMMA, ","},
        {0, SDLK_KP_PLUS, "Keypad +"},
        {1, 3, "Y"},
        {1, 109, "LeftTrigger"},
        {1, 5, "PAD5"},
        {1, -1, "PAD-1"},
        {2, 0, ""},
    };
    for (const CodeName& c : code_names) {
        EXPECT_STREQ(pc_input_code_name(c.device, c.code), c.name) << c.device << " " << c.code;
    }
}

TEST_F(Bindings, RebindPersistsAndReadsBack) {
    struct Case {
        int device;
        int action;
        std::int32_t code;
        const char* saved;  // the JSON value in the file
        const char* shown;  // the binding text afterwards
    };
    // Each rebind replaces the whole binding with a single code. Keys whose names contain a comma
    // or a lone '+' are saved as raw codes but shown by name, and Keypad + and Keypad +/- keep
    // their names because the parser reads them back.
    const Case cases[] = {
        {1, INPUT_FIRE, 3, "\"Y\"", "Y"},
        {1, INPUT_DROP, 5, "\"PAD5\"", "PAD5"},
        {1, INPUT_HOP, 111, "\"RightTrigger\"", "RightTrigger"},
        {1, INPUT_RIGHT, 101, "\"LeftX+\"", "LeftX+"},
        {0, INPUT_FIRE, 'q', "\"Q\"", "Q"},
        {0, INPUT_DROP, SDLK_ESCAPE, "\"Esc\"", "Esc"},
        {0, INPUT_HOP, SDLK_LCTRL, "\"LCtrl\"", "LCtrl"},
        {0, INPUT_FIRE, SDLK_F1, "\"F1\"", "F1"},
        {0, INPUT_FIRE, SDLK_KP_1, "\"Keypad 1\"", "Keypad 1"},
        // Names that cannot stand in a binding text are saved as the raw code.
        {0, INPUT_FIRE, SDLK_COMMA, "\"0x2C\"", ","},
        {0, INPUT_FIRE, SDLK_PLUS, "\"0x2B\"", "+"},
        {0, INPUT_FIRE, SDLK_KP_PLUS, "\"Keypad +\"", "Keypad +"},
        {0, INPUT_FIRE, SDLK_KP_COMMA, "\"0x40000085\"", "Keypad ,"},
        {0, INPUT_FIRE, SDLK_KP_PLUSMINUS, "\"Keypad +/-\"", "Keypad +/-"},
        {0, INPUT_FIRE, 0x40000999, "\"0x40000999\"", "0x40000999"},  // no SDL name
        // Quotes and backslashes go through the file escaped.
        {0, INPUT_FIRE, SDLK_BACKSLASH, "\"\\\\\"", "\\"},
        {0, INPUT_FIRE, SDLK_APOSTROPHE, "\"'\"", "'"},
        {0, INPUT_FIRE, SDLK_DBLAPOSTROPHE, nullptr, "\""},
        {0, INPUT_FIRE, 0x263A, "\"\xE2\x98\xBA\"", "\xE2\x98\xBA"},
    };
    for (const Case& c : cases) {
        const std::string setting = setting_name(c.device, c.action);
        SCOPED_TRACE(testing::Message() << setting << " := " << c.code);
        // Z is held across the rebind and released after it.
        pc_input_key('z', 1);
        ASSERT_EQ(pc_input_rebind(c.device, c.action, c.code), 0);
        pc_input_key('z', 0);
        EXPECT_EQ(binding_str(c.device, c.action), c.shown);
        if (c.saved) {
            EXPECT_EQ(saved_value(setting), c.saved) << file_text();
        }
        // Read back from the file alone, as at the next start.
        pc_cfg_set(setting.c_str(), nullptr);
        pc_input_reload();
        EXPECT_EQ(binding_str(c.device, c.action), c.shown);
        if (c.device == 0) {
            pc_input_key(c.code, 1);
            EXPECT_EQ(pc_input_active(c.action), 1);
            pc_input_key(c.code, 0);
        } else {
            pc_input_pad_button(c.code, 1);
            EXPECT_EQ(pc_input_active(c.action), 1);
            pc_input_pad_button(c.code, 0);
        }
    }
    // The rebinding replaced the defaults.
    pc_input_key('z', 1);
    EXPECT_EQ(pc_input_active(INPUT_FIRE), 0);
    pc_input_key('z', 0);
}

TEST_F(Bindings, RebindRefusesCodesWithoutAReadableName) {
    const std::string before = file_text();
    char log[512];
    // One byte is held back so that the terminator written below always fits.
    ASSERT_EQ(tolvercast_log_capture_begin(log, sizeof log - 1), 1);
    EXPECT_EQ(pc_input_rebind(INPUT_DEV_KEYBOARD, INPUT_FIRE, 0), -1);
    EXPECT_EQ(pc_input_rebind(INPUT_DEV_PAD, INPUT_FIRE, -1), -1);
    // The length returned by the end of capture places the terminator right after the captured
    // text.
    log[tolvercast_log_capture_end()] = '\0';
    EXPECT_NE(std::string(log).find("not rebinding bind_fire: code 0 has no name that reads back"), std::string::npos)
        << log;
    EXPECT_NE(std::string(log).find("not rebinding pad_fire: code -1"), std::string::npos) << log;

    // An action out of range, or the touch device, is refused without writing anything, as the
    // unchanged file and default text show.
    EXPECT_EQ(pc_input_rebind(INPUT_DEV_KEYBOARD, INPUT_ACTION_COUNT, 'q'), -1);
    EXPECT_EQ(pc_input_rebind(INPUT_DEV_TOUCH, INPUT_FIRE, 'q'), -1);
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(binding_str(INPUT_DEV_KEYBOARD, INPUT_FIRE), "Z, LCtrl, Space, Return");
}

TEST_F(Bindings, HeldSetsAndActiveTestAllocateNothing) {
    pc_input_load();
    const std::size_t before = tolvercast::testing::allocation_count();
    int active = 0;
    // Letters cycle through a to z and pad codes through 0 to 14, pressing and releasing, so both
    // held sets are filled and emptied many times; the count has to stay where it was.
    for (int k = 0; k < 1000; ++k) {
        pc_input_key('a' + k % 26, k % 2 == 0);
        pc_input_pad_button(k % 15, k % 3 == 0);
        for (int action = 0; action < INPUT_ACTION_COUNT; ++action) active += pc_input_active(action);
    }
    EXPECT_EQ(tolvercast::testing::allocation_count(), before);
    // Makes sure the loop did activate bindings rather than only missing in every lookup.
    EXPECT_GT(active, 0);
}

// Control-channel workers press keys and reload bindings while the main
// thread asks for actions and texts.
TEST_F(Bindings, WorkersAndMainThreadShareTheState) {
    pc_input_load();
    std::atomic<bool> done{false};
    std::thread presser([&] {
        // Toggles Z until the main thread sets done, so presses overlap every reload.
        for (int k = 0; !done; ++k) pc_input_key('z', k % 2);
    });
    std::thread reloader([&] {
        for (int k = 0; k < 50; ++k) pc_input_reload();
    });
    for (int k = 0; k < 5000; ++k) {
        (void)pc_input_active(INPUT_FIRE);
        char text[64];
        const std::string shown = pc_input_binding_str(INPUT_DEV_KEYBOARD, INPUT_FIRE, text, sizeof text);
        // Nothing sets bind_fire, so every reload yields the default text; a mixed or partial text
        // would show up here.
        EXPECT_EQ(shown, "Z, LCtrl, Space, Return");
    }
    reloader.join();
    // Set only after the reloader has finished, so the presser keeps running through every reload.
    done = true;
    presser.join();
}

}  // namespace
