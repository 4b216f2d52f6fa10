// Host input against stand-ins of the machine's latches, the menus and the scene builder: key
// routing (fixed keys, bound actions, chords), bound input with modern controls, the mouse's left
// button, gamepads on SDL's virtual joysticks (hot-plug of two pads, per-pad held codes and stick
// hysteresis), and the free camera.
#include "host/host_input.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/pc_config.h"
#include "host/input_bindings.h"
#include "host/input_services.h"
#include "host/tests/support/input_standins.h"
#include "testing/child_process.h"

namespace {

using input_test::Latches;
using input_test::services;
using Calls = std::vector<std::string>;

class ConfigFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder = std::make_unique<test_support::TempDir>();
        ASSERT_FALSE(folder->path().empty());
        const std::string path = folder->file("tolvercast.json");
        test_support::write_text(path, "{\n  \"log_level\": \"info\"\n}\n");
        setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
        pc_config_load();
    }
    void TearDown() override { folder.reset(); }
    static inline std::unique_ptr<test_support::TempDir> folder;
};
const auto* const g_config_folder = ::testing::AddGlobalTestEnvironment(new ConfigFolder);

const char* const kSettings[] = {
    "modern_controls_keyboard", "modern_controls_controller", "bind_hop", "bind_up", "pad_hop", "freecam_pause"};

class HostInput : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : kSettings) pc_cfg_set(key, nullptr);
        pc_input_reload();
        pc_input_release_all();
        input_test::reset_services();
        g_level_select_visible = 0;
        g_pc_pending_save = 0;
        g_pc_pending_load = 0;
        pc_freecam_reset();
        apply_bound_input();
    }
    void TearDown() override {
        for (const char* key : kSettings) pc_cfg_set(key, nullptr);
        pc_freecam_reset();
    }
    static void set(const char* key, const char* value) {
        pc_cfg_set(key, value);
        pc_input_reload();
    }
    static Latches& latches() { return services().latches; }
};

std::string latch_text(const Latches& l) {
    std::string s;
    const std::pair<const char*, int> named[] = {
        {"up", l.up},   {"down", l.down}, {"left", l.left},         {"right", l.right}, {"fire", l.fire},
        {"lmb", l.lmb}, {"hop", l.hop},   {"interact", l.interact}, {"drop", l.drop},   {"plainfire", l.fire_vanilla}};
    for (const auto& [name, value] : named) {
        if (value != 0) s += std::string(s.empty() ? "" : " ") + name;
    }
    return s;
}

// ---- Keys ---------------------------------------------------------------------------------------

TEST_F(HostInput, KeyRouting) {
    struct Case {
        const char* what;
        int mode, pause_open, capture, panel;
        std::vector<std::pair<int32_t, int>> keys;  // keycode, down
        Calls calls;
        std::string latches;
        int panel_after, save, load;
    };
    const int32_t esc = SDLK_ESCAPE;
    const Case cases[] = {
        {"Z fires", 2, 0, 0, 0, {{SDLK_Z, 1}}, {}, "fire lmb plainfire", 0, 0, 0},
        {"Z pressed and released", 2, 0, 0, 0, {{SDLK_Z, 1}, {SDLK_Z, 0}}, {}, "", 0, 0, 0},
        {"Right holds right", 1, 0, 0, 0, {{SDLK_RIGHT, 1}}, {}, "right", 0, 0, 0},
        {"unbound key changes nothing", 2, 0, 0, 0, {{SDLK_K, 1}}, {}, "", 0, 0, 0},
        {"escape in gameplay opens the pause menu", 2, 0, 0, 0, {{esc, 1}, {esc, 0}}, {"pause_toggle"}, "", 0, 0, 0},
        {"escape on the title opens options", 1, 0, 0, 0, {{esc, 1}}, {"open_options"}, "", 0, 0, 0},
        {"escape with the menu open", 2, 1, 0, 0, {{esc, 1}}, {"pause_escape"}, "", 0, 0, 0},
        {"escape hides the panel and opens nothing", 1, 0, 0, 1, {{esc, 1}}, {}, "", 0, 0, 0},
        {"menu arrows and select keys",
         2,
         1,
         0,
         0,
         {{SDLK_UP, 1},
          {SDLK_DOWN, 1},
          {SDLK_LEFT, 1},
          {SDLK_RIGHT, 1},
          {SDLK_LCTRL, 1},
          {SDLK_SPACE, 1},
          {SDLK_Z, 1},
          {SDLK_RETURN, 1},
          {SDLK_K, 1}},
         {"menu_up", "menu_down", "menu_left", "menu_right", "menu_select", "menu_select", "menu_select",
          "menu_select"},
         "",
         0,
         0,
         0},
        {"capture takes the press", 2, 1, 1, 0, {{SDLK_K, 1}}, {"capture 0 107"}, "", 0, 0, 0},
        {"capture takes escape as a code", 2, 1, 1, 0, {{esc, 1}}, {"capture 0 27"}, "", 0, 0, 0},
        {"panel: down and up", 1, 0, 0, 1, {{SDLK_DOWN, 1}, {SDLK_UP, 1}}, {"select 13", "select 11"}, "", 1, 0, 0},
        {"panel: right and left worlds",
         1,
         0,
         0,
         1,
         {{SDLK_RIGHT, 1}, {SDLK_LEFT, 1}},
         {"select 21", "select 1"},
         "",
         1,
         0,
         0},
        {"panel: arrows go nowhere else", 1, 0, 0, 1, {{SDLK_RIGHT, 1}}, {"select 21"}, "", 1, 0, 0},
        {"panel: Z still fires", 1, 0, 0, 1, {{SDLK_Z, 1}}, {}, "fire lmb plainfire", 1, 0, 0},
        {"L and O: debug triggers, bindings too",
         2,
         0,
         0,
         0,
         {{SDLK_L, 1}, {SDLK_O, 1}},
         {"complete_level", "game_over"},
         "",
         0,
         0,
         0},
        {"S and D request quick-save and quick-load", 1, 0, 0, 0, {{SDLK_S, 1}, {SDLK_D, 1}}, {}, "", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        services().mode = c.mode;
        services().pause_open = c.pause_open;
        services().capture = c.capture;
        services().start_level = 12;  // world 1, index 1
        g_level_select_visible = c.panel;
        for (const auto& [key, down] : c.keys) hw_handle_key(key, down);
        EXPECT_EQ(services().calls, c.calls) << c.what;
        EXPECT_EQ(latch_text(latches()), c.latches) << c.what;
        EXPECT_EQ(g_level_select_visible, c.panel_after) << c.what;
        EXPECT_EQ(g_pc_pending_save.load(), c.save) << c.what;
        EXPECT_EQ(g_pc_pending_load.load(), c.load) << c.what;
    }
}

TEST_F(HostInput, LevelSelectWorldEdges) {
    struct Case {
        int start;
        int32_t key;
        int selected;
    };
    const Case cases[] = {
        {1, SDLK_LEFT, 1},                        // world 0 stays
        {65, SDLK_RIGHT, 61},                     // world 6 stays
        {72, SDLK_RIGHT, 11},                     // an extra world counts as world 0
        {72, SDLK_LEFT, 1},   {0, SDLK_DOWN, 2},  // no start level yet: level 1
    };
    for (const Case& c : cases) {
        SetUp();
        services().start_level = c.start;
        g_level_select_visible = 1;
        hw_handle_key(c.key, 1);
        EXPECT_EQ(services().calls, Calls{"select " + std::to_string(c.selected)}) << c.start << " " << c.key;
    }
}

TEST_F(HostInput, ReleasingAKeyWhileTheMenuIsOpenStillReleasesItsBinding) {
    hw_handle_key(SDLK_RIGHT, 1);
    EXPECT_EQ(latches().right, 1);
    services().pause_open = 1;
    hw_handle_key(SDLK_RIGHT, 0);
    EXPECT_EQ(latches().right, 0);
    services().capture = 1;
    services().pause_open = 1;
    hw_handle_key(SDLK_LEFT, 1);  // captured, not held
    EXPECT_EQ(latches().left, 0);
}

TEST_F(HostInput, BoundInputChordsAndModernControls) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> settings;
        int mode;
        uint32_t cop1lc;
        std::vector<int32_t> keys;
        std::vector<int32_t> pad;
        std::string latches;
    };
    const Case cases[] = {
        {"chord: LCtrl alone", {{"bind_up", "LCtrl+Up, W"}}, 2, 0, {SDLK_LCTRL}, {}, "fire lmb plainfire"},
        {"chord: Up alone", {{"bind_up", "LCtrl+Up, W"}}, 2, 0, {SDLK_UP}, {}, ""},
        {"chord: LCtrl and Up", {{"bind_up", "LCtrl+Up, W"}}, 2, 0, {SDLK_LCTRL, SDLK_UP}, {}, "up fire lmb plainfire"},
        {"chord: W", {{"bind_up", "LCtrl+Up, W"}}, 2, 0, {SDLK_W}, {}, "up"},
        {"X without modern controls: nothing", {}, 2, 0, {SDLK_X}, {}, ""},
        {"X on a modern keyboard: interact", {{"modern_controls_keyboard", "true"}}, 2, 0, {SDLK_X}, {}, "interact"},
        {"X on the pad, only the keyboard modern", {{"modern_controls_keyboard", "true"}}, 2, 0, {}, {2}, ""},
        {"fire on a plain keyboard: plain fire too", {}, 2, 0, {SDLK_Z}, {}, "fire lmb plainfire"},
        {"fire on a modern keyboard: no plain fire",
         {{"modern_controls_keyboard", "true"}},
         2,
         0,
         {SDLK_Z},
         {},
         "fire lmb"},
        {"hop on the title also fires",
         {{"modern_controls_keyboard", "true"}, {"bind_hop", "H"}},
         1,
         0,
         {SDLK_H},
         {},
         "fire lmb hop"},
        {"hop in gameplay does not fire",
         {{"modern_controls_keyboard", "true"}, {"bind_hop", "H"}},
         2,
         0,
         {SDLK_H},
         {},
         "hop"},
        {"hop in gameplay on copper list $3914 fires",
         {{"modern_controls_keyboard", "true"}, {"bind_hop", "H"}},
         2,
         0x3914,
         {SDLK_H},
         {},
         "fire lmb hop"},
        {"hop without modern controls: nothing", {{"bind_hop", "H"}}, 1, 0, {SDLK_H}, {}, ""},
        {"pad stick and A", {}, 2, 0, {}, {101, 0}, "right fire lmb plainfire"},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const auto& [key, value] : c.settings) set(key, value);
        services().mode = c.mode;
        services().cop1lc = c.cop1lc;
        for (const int32_t key : c.keys) hw_handle_key(key, 1);
        for (const int32_t code : c.pad) hw_handle_pad_code(code, 1);
        EXPECT_EQ(latch_text(latches()), c.latches) << c.what;
        for (const int32_t key : c.keys) hw_handle_key(key, 0);
        for (const int32_t code : c.pad) hw_handle_pad_code(code, 0);
        EXPECT_EQ(latch_text(latches()), "") << c.what << ": released";
    }
}

TEST_F(HostInput, TabHoldsFastForward) {
    hw_handle_key(SDLK_TAB, 1);
    EXPECT_EQ(services().ffwd, 1);
    hw_handle_key(SDLK_TAB, 0);
    EXPECT_EQ(services().ffwd, 0);
}

TEST_F(HostInput, MouseLeftButton) {
    struct Case {
        const char* what;
        int raw;
        int32_t key;  // held while applying, 0 for none
        int mode_hop;
        int lmb, fire;
    };
    const Case cases[] = {
        {"the raw button alone", 1, 0, 0, 1, 0},
        {"nothing", 0, 0, 0, 0, 0},
        {"fire held, button up", 0, SDLK_Z, 0, 1, 1},
        {"fire held, button down", 1, SDLK_Z, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        hw_set_mouse_left_raw(c.raw);
        if (c.key != 0) hw_handle_key(c.key, 1);
        apply_bound_input();
        EXPECT_EQ(latches().lmb, c.lmb) << c.what;
        EXPECT_EQ(latches().fire, c.fire) << c.what;
    }
    // The raw button survives fire: releasing fire gives the button back to the mouse.
    SetUp();
    hw_set_mouse_left_raw(1);
    hw_handle_key(SDLK_Z, 1);
    hw_handle_key(SDLK_Z, 0);
    EXPECT_EQ(latches().lmb, 1);
    hw_set_mouse_left_raw(0);
    apply_bound_input();
    EXPECT_EQ(latches().lmb, 0);
}

// ---- Pad codes ----------------------------------------------------------------------------------

TEST_F(HostInput, PadCodeRouting) {
    struct Case {
        const char* what;
        int mode, pause_open, capture;
        std::vector<std::pair<int32_t, int>> codes;
        Calls calls;
        std::string latches;
    };
    const Case cases[] = {
        {"Start in gameplay", 2, 0, 0, {{6, 1}, {6, 0}}, {"pause_toggle"}, ""},
        {"Start on the title", 1, 0, 0, {{6, 1}}, {"open_options"}, ""},
        {"Start with the menu open", 2, 1, 0, {{6, 1}}, {"pause_escape"}, ""},
        {"menu: A, B, d-pad and stick",
         2,
         1,
         0,
         {{0, 1}, {1, 1}, {11, 1}, {102, 1}, {12, 1}, {103, 1}, {13, 1}, {100, 1}, {14, 1}, {101, 1}, {3, 1}},
         {"menu_select", "pause_escape", "menu_up", "menu_up", "menu_down", "menu_down", "menu_left", "menu_left",
          "menu_right", "menu_right"},
         ""},
        {"capture takes the press", 2, 1, 1, {{3, 1}}, {"capture 1 3"}, ""},
        {"d-pad left holds left", 2, 0, 0, {{13, 1}}, {}, "left"},
        {"right trigger: fast forward only", 2, 0, 0, {{111, 1}}, {}, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        services().mode = c.mode;
        services().pause_open = c.pause_open;
        services().capture = c.capture;
        for (const auto& [code, down] : c.codes) hw_handle_pad_code(code, down);
        EXPECT_EQ(services().calls, c.calls) << c.what;
        EXPECT_EQ(latch_text(latches()), c.latches) << c.what;
    }
}

TEST_F(HostInput, OverlayNavigate) {
    EXPECT_EQ(hw_overlay_navigate(0, 1), 0);
    services().pause_open = 1;
    for (int d = 0; d < 6; ++d) EXPECT_EQ(hw_overlay_navigate(d, 1), 1);
    EXPECT_EQ(hw_overlay_navigate(0, 0), 1);
    EXPECT_EQ(services().calls,
              (Calls{"menu_up", "menu_down", "menu_left", "menu_right", "menu_select", "pause_escape"}));
}

// ---- SDL events and gamepads on virtual joysticks -----------------------------------------------

class Gamepads : public HostInput {
protected:
    void SetUp() override {
        HostInput::SetUp();
        ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
        pump();
    }
    void TearDown() override {
        hw_pads_close_all();
        for (SDL_Joystick* j : sticks_) SDL_CloseJoystick(j);
        for (SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
        pump();
        SDL_Quit();
        HostInput::TearDown();
    }
    // A virtual gamepad with every standard button and axis; the joystick handle drives it.
    SDL_Joystick* attach(const char* name) {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = name;
        const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
        EXPECT_NE(id, 0u) << SDL_GetError();
        attached_.push_back(id);
        SDL_Joystick* stick = SDL_OpenJoystick(id);
        EXPECT_NE(stick, nullptr) << SDL_GetError();
        sticks_.push_back(stick);
        return stick;
    }
    void detach(SDL_Joystick* stick) {
        const SDL_JoystickID id = SDL_GetJoystickID(stick);
        SDL_CloseJoystick(stick);
        std::erase(sticks_, stick);
        SDL_DetachVirtualJoystick(id);
        std::erase(attached_, id);
        pump();
    }
    // Hands every pending event to the host input; returns the events it did not consume.
    std::vector<uint32_t> pump() {
        std::vector<uint32_t> unconsumed;
        SDL_Event event;
        SDL_UpdateJoysticks();
        while (SDL_PollEvent(&event)) {
            if (hw_handle_sdl_event(&event) == 0) unconsumed.push_back(event.type);
        }
        return unconsumed;
    }
    void button(SDL_Joystick* stick, int b, bool down) {
        SDL_SetJoystickVirtualButton(stick, b, down);
        pump();
    }
    void axis(SDL_Joystick* stick, int a, int16_t value) {
        SDL_SetJoystickVirtualAxis(stick, a, value);
        pump();
    }
    std::vector<SDL_JoystickID> attached_;
    std::vector<SDL_Joystick*> sticks_;
};

TEST_F(Gamepads, HotPlugOfTwoPadsKeepsWhatEachHolds) {
    SDL_Joystick* one = attach("pad one");
    pump();
    ASSERT_EQ(hw_pad_count(), 1);
    SDL_Joystick* two = attach("pad two");
    pump();
    ASSERT_EQ(hw_pad_count(), 2);

    struct Step {
        const char* what;
        std::function<void()> act;
        int pads;
        std::string latches;
    };
    const Step steps[] = {
        {"one holds A", [&] { button(one, SDL_GAMEPAD_BUTTON_SOUTH, true); }, 2, "fire lmb plainfire"},
        {"two holds d-pad left", [&] { button(two, SDL_GAMEPAD_BUTTON_DPAD_LEFT, true); }, 2,
         "left fire lmb plainfire"},
        {"two holds A as well", [&] { button(two, SDL_GAMEPAD_BUTTON_SOUTH, true); }, 2, "left fire lmb plainfire"},
        {"one lets A go: two still holds it", [&] { button(one, SDL_GAMEPAD_BUTTON_SOUTH, false); }, 2,
         "left fire lmb plainfire"},
        {"one holds d-pad up", [&] { button(one, SDL_GAMEPAD_BUTTON_DPAD_UP, true); }, 2, "up left fire lmb plainfire"},
        {"one unplugged: only its up goes", [&] { detach(one); }, 1, "left fire lmb plainfire"},
        {"two unplugged: everything goes", [&] { detach(two); }, 0, ""},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(hw_pad_count(), s.pads) << s.what;
        EXPECT_EQ(latch_text(latches()), s.latches) << s.what;
    }
}

TEST_F(Gamepads, TwoSticksKeepTheirOwnHysteresis) {
    SDL_Joystick* one = attach("pad one");
    SDL_Joystick* two = attach("pad two");
    pump();
    ASSERT_EQ(hw_pad_count(), 2);
    struct Step {
        int pad;  // 1 or 2
        int16_t value;
        int left;
    };
    const Step steps[] = {
        {1, -12000, 0},                  // from rest, -12000 does not press
        {1, -20000, 1},                  // pressed
        {2, -12000, 1},                  // the other stick at rest-ish: nothing of pad one's changes
        {2, 0, 1},      {1, -12000, 1},  // held inside the band
        {2, -20000, 1},                  // pad two presses as well
        {1, -7000, 1},                   // pad one releases; pad two still holds
        {2, -9000, 1},                   // two inside its band
        {2, -7000, 0},                   // two releases: nothing holds left
        {1, 20000, 0},                   // right, not left
    };
    for (const Step& s : steps) {
        axis(s.pad == 1 ? one : two, SDL_GAMEPAD_AXIS_LEFTX, s.value);
        EXPECT_EQ(latches().left, s.left) << "pad " << s.pad << " at " << s.value;
    }
    EXPECT_EQ(latches().right, 1);
}

TEST_F(Gamepads, EventsConsumedAndPassedOn) {
    SDL_Joystick* one = attach("pad one");
    EXPECT_EQ(pump(), std::vector<uint32_t>{SDL_EVENT_JOYSTICK_ADDED}) << "the gamepad's event is consumed";
    ASSERT_EQ(hw_pad_count(), 1);
    hw_pad_open();  // already open: still one
    EXPECT_EQ(hw_pad_count(), 1);

    SDL_Event removed{};
    removed.type = SDL_EVENT_GAMEPAD_REMOVED;
    removed.gdevice.which = 4242;
    EXPECT_EQ(hw_handle_sdl_event(&removed), 1) << "a pad that is not open";
    EXPECT_EQ(hw_pad_count(), 1);

    SDL_Event motion{};
    motion.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    motion.gaxis.which = SDL_GetJoystickID(one);
    motion.gaxis.axis = 6;
    motion.gaxis.value = -30000;
    EXPECT_EQ(hw_handle_sdl_event(&motion), 1) << "an axis above 5";
    EXPECT_EQ(latch_text(latches()), "");

    SDL_Event resized{};
    resized.type = SDL_EVENT_WINDOW_RESIZED;
    services().widescreen_mode = 3;
    EXPECT_EQ(hw_handle_sdl_event(&resized), 0);
    services().widescreen_mode = 1;
    resized.type = SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED;
    EXPECT_EQ(hw_handle_sdl_event(&resized), 0);
    EXPECT_EQ(services().calls, Calls{"widescreen_refresh"}) << "auto mode only";

    SDL_Event key{};
    key.type = SDL_EVENT_KEY_DOWN;
    EXPECT_EQ(hw_handle_sdl_event(&key), 0);
}

TEST_F(Gamepads, AtMostEightPads) {
    for (int i = 0; i < 9; ++i) attach("pad");
    pump();
    EXPECT_EQ(hw_pad_count(), kHwMaxPads);
}

// ---- Free camera --------------------------------------------------------------------------------

class FreeCam : public HostInput {
protected:
    void SetUp() override {
        HostInput::SetUp();
        services().view_x = 1000;
    }
    static void press_c() {
        hw_handle_key(SDLK_C, 1);
        hw_handle_key(SDLK_C, 0);
    }
};

TEST_F(FreeCam, EnterAndLeave) {
    struct Case {
        const char* what;
        int mode, tolren, view;
        int active;
        Calls calls;
    };
    const Case cases[] = {
        {"gameplay", 2, 1, 1, 1, {}},
        {"not in gameplay", 1, 1, 1, 0, {}},
        {"no sprite renderer", 2, 0, 1, 0, {"toast FREE CAM NEEDS THE SOFTWARE OR HARDWARE RENDERER 1"}},
        {"no view", 2, 1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        services().mode = c.mode;
        services().tolren = c.tolren;
        services().view_valid = c.view;
        press_c();
        EXPECT_EQ(pc_freecam_active(), c.active) << c.what;
        EXPECT_EQ(services().calls, c.calls) << c.what;
        if (c.active) {
            EXPECT_EQ(pc_freecam_x(), 1016) << c.what;
        }
    }
    // Off again where it started: at once.
    SetUp();
    press_c();
    ASSERT_EQ(pc_freecam_active(), 1);
    press_c();
    EXPECT_EQ(pc_freecam_active(), 0);
    // Leaving gameplay turns it off at the next tick.
    press_c();
    services().mode = 1;
    pc_freecam_tick();
    EXPECT_EQ(pc_freecam_active(), 0);
}

TEST_F(FreeCam, MovesWithTheDirectionsWithinTheClamp) {
    services().clamp_lo = 900;
    services().clamp_hi = 1040;
    press_c();
    struct Step {
        const char* what;
        std::vector<int32_t> held;
        int ticks;
        int x;
    };
    const Step steps[] = {
        {"right: 6 a frame", {SDLK_RIGHT}, 2, 1028},
        {"right into the clamp", {SDLK_RIGHT}, 5, 1040},
        {"left with fast forward: 16 a frame", {SDLK_LEFT, SDLK_TAB}, 3, 992},
        {"left into the clamp", {SDLK_LEFT, SDLK_TAB}, 20, 900},
        {"nothing held", {}, 3, 900},
    };
    for (const Step& s : steps) {
        for (const int32_t key : s.held) hw_handle_key(key, 1);
        for (int i = 0; i < s.ticks; ++i) pc_freecam_tick();
        EXPECT_EQ(pc_freecam_x(), s.x) << s.what;
        // While the camera is on the game receives nothing.
        EXPECT_EQ(latch_text(latches()), "") << s.what;
        for (const int32_t key : s.held) hw_handle_key(key, 0);
    }
    hw_handle_key(SDLK_Z, 1);
    EXPECT_EQ(latch_text(latches()), "") << "fire changes nothing the game sees";
    hw_handle_key(SDLK_Z, 0);
}

TEST_F(FreeCam, GlidesBackFromNearAndFadesFromFar) {
    // 100 pixels away: glides back 48 a frame and turns off inside the band.
    press_c();
    pc_freecam_debug(1, 100);
    ASSERT_EQ(pc_freecam_x(), 1116);
    press_c();
    std::vector<int> xs;
    while (pc_freecam_active() != 0 && xs.size() < 10) {
        pc_freecam_tick();
        xs.push_back(pc_freecam_x());
    }
    EXPECT_EQ(xs, (std::vector<int>{1068, 1020, 1020}));
    EXPECT_EQ(pc_freecam_fade_alpha(), 0);

    // A toggle during the glide cancels it; the camera stays on.
    press_c();
    pc_freecam_debug(1, -200);
    press_c();
    press_c();
    pc_freecam_tick();
    EXPECT_EQ(pc_freecam_active(), 1);
    EXPECT_EQ(pc_freecam_x(), 816);
    pc_freecam_reset();

    // 3000 pixels away: 25 frames out, snap back, 25 frames in.
    press_c();
    pc_freecam_debug(1, 3000);
    press_c();
    std::vector<int> alphas{pc_freecam_fade_alpha()};
    std::vector<int> active{pc_freecam_active()};
    for (int i = 0; i < 50; ++i) {
        pc_freecam_tick();
        alphas.push_back(pc_freecam_fade_alpha());
        active.push_back(pc_freecam_active());
    }
    const std::vector<int> want_alphas_head = {0, 10, 20, 30};
    EXPECT_EQ(std::vector<int>(alphas.begin(), alphas.begin() + 4), want_alphas_head);
    EXPECT_EQ(alphas[24], 244);
    EXPECT_EQ(alphas[25], 255);
    EXPECT_EQ(alphas[26], 244);
    EXPECT_EQ(alphas[49], 10);
    EXPECT_EQ(alphas[50], 0) << "the fade has ended";
    EXPECT_EQ(active[24], 1);
    EXPECT_EQ(active[25], 0) << "snapped back at the darkest frame";
    press_c();  // a toggle during a fade is ignored
}

TEST_F(FreeCam, ToggleDuringAFadeIsIgnored) {
    press_c();
    pc_freecam_debug(1, 3000);
    press_c();
    pc_freecam_tick();
    press_c();
    EXPECT_EQ(pc_freecam_active(), 1);
    for (int i = 0; i < 24; ++i) pc_freecam_tick();
    EXPECT_EQ(pc_freecam_active(), 0);
    press_c();
    EXPECT_EQ(pc_freecam_active(), 0) << "still fading in";
}

TEST_F(FreeCam, PausedOnlyWhenOnAndTheSettingHolds) {
    struct Case {
        const char* setting;
        bool on;
        int paused;
    };
    const Case cases[] = {{nullptr, true, 0}, {"true", true, 1}, {"true", false, 0}, {"false", true, 0}};
    for (const Case& c : cases) {
        SetUp();
        pc_cfg_set("freecam_pause", c.setting);
        if (c.on) press_c();
        EXPECT_EQ(pc_freecam_paused(), c.paused) << (c.setting ? c.setting : "unset") << c.on;
    }
}

// A control-channel worker's keys and the main thread's pad codes and ticks at once: the
// sanitizer sees no race, and every held input is released at the end.
TEST_F(HostInput, KeysFromAWorkerAndPadsFromTheMainThread) {
    std::thread worker([] {
        for (int i = 0; i < 2000; ++i) hw_handle_key(SDLK_RIGHT, (i & 1) == 0 ? 1 : 0);
    });
    for (int i = 0; i < 2000; ++i) {
        hw_handle_pad_code(13, (i & 1) == 0 ? 1 : 0);
        pc_freecam_tick();
    }
    worker.join();
    EXPECT_EQ(latch_text(latches()), "");
}

}  // namespace
