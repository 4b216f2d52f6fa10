// Where keys and pad codes go, over the real rooms below the shell: the machine's latches, the
// pause menu (its pages, cursor, values and binding capture), the level-select panel over the
// real catalogue on synthetic disks and the real profile, the bring-up's debug flags and the
// frame loop's quick-save requests, and the free camera on a view written into guest memory.
#include "shell/input_routing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/control_server.h"
#include "display/tests/support/guest_display.h"
#include "frame/bringup.h"
#include "frame/tests/support/log_recorder.h"
#include "host/host_input.h"
#include "host/key_codes.h"
#include "host/presentation.h"
#include "images/disk_boot.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/registers.h"
#include "native/level_catalogue.h"
#include "native/native_hooks.h"
#include "native/profile.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "shell/tests/support/routing_fixture.h"
#include "widescreen/widescreen_scene.h"

namespace {

using Trace = std::vector<std::string>;

constexpr int32_t kKeyK = 'k', kKeyH = 'h', kKeyW = 'w', kKeyX = 'x';
constexpr uint32_t kGuestFlowFlags = 0x57FEBE;
constexpr uint8_t kFlagLevelComplete = 0x20;
constexpr uint8_t kFlagGameOver = 0x80;

// The open page's title, the cursor and the value of its row; "closed" once the next frame step
// has run the menu's queued action.
std::string menu_state() {
    pc_pause_tick();
    pause_view v{};
    if (pc_pause_view_build(&v) == 0) return "closed";
    std::string s = std::string(v.title) + " " + std::to_string(v.cursor);
    if (v.rows[v.cursor].has_value != 0) s += std::string(" ") + v.rows[v.cursor].value;
    return s;
}

// The pause menu in gameplay, moved to the options page's game-speed row by its own inputs.
void open_options_page() {
    pc_pause_toggle();
    pc_pause_input_down();
    pc_pause_input_select();
    pc_pause_input_down();
}

// The keyboard binding page on its first action (left), reached by the menu's inputs.
void open_key_bindings() {
    pc_pause_toggle();
    pc_pause_input_down();
    pc_pause_input_select();  // options
    for (int i = 0; i < 5; ++i) pc_pause_input_down();
    pc_pause_input_select();  // controls
    for (int i = 0; i < 3; ++i) pc_pause_input_down();
    pc_pause_input_select();  // keyboard bindings
}

// The capture of left on that page.
void open_key_capture() {
    open_key_bindings();
    pc_pause_input_select();
}

// The menu writes the game speed to the settings file; back to normal for the next run.
void reset_speed() { pc_cfg_persist("game_speed", "\"normal\""); }

using MenuInput = void (*)(void);

// The menu after each of its own inputs (null: none), from the options page's game-speed row;
// then the menu is back on that row at normal speed, for the same steps by keys or pad codes.
Trace options_trace(std::initializer_list<MenuInput> inputs) {
    open_options_page();
    Trace trace;
    for (const MenuInput input : inputs) {
        if (input != nullptr) input();
        trace.push_back(menu_state());
    }
    close_pause_menu();
    reset_speed();
    open_options_page();
    return trace;
}

std::string left_binding() {
    char text[64];
    return pc_input_binding_str(0, INPUT_LEFT, text, sizeof text);
}

// The level's end and game over the keys asked of the game (its queue gives them to the flag byte at the next
// frame step), with what the byte holds.
int guest_flags() {
    return g_mem[kGuestFlowFlags] | (pc_flow_ask_pending(FlowAsk::level_end) != 0 ? kFlagLevelComplete : 0) |
           (pc_flow_ask_pending(FlowAsk::game_over) != 0 ? kFlagGameOver : 0);
}

// The panel's levels: the synthetic disks with an extra world after the six main ones, every
// level completed, the start level held by the bring-up as the program wires it.
class RoutingWithDisks : public RoutingTest {
protected:
    void SetUp() override {
        RoutingTest::SetUp();
        SyntheticDiskOptions options;
        options.extra_worlds = {7};
        ASSERT_EQ(open_synthetic_disks(std::filesystem::path(dir_.path()) / "disks", options), 0);
        pc_level_catalogue_forget();
        std::string completed;
        for (int n = 1; n <= kProfileLevels; ++n) completed += (n > 1 ? ", " : "") + std::to_string(n);
        test_support::write_text("profile.json", "{\"completed\": [" + completed + "]}\n");
        pc_profile_forget();
        NativeHooks hooks{};
        hooks.set_start_level = pc_set_start_level;
        hooks.get_start_level = pc_get_start_level;
        pc_set_native_hooks(&hooks);
    }
    void TearDown() override {
        pc_set_native_hooks(nullptr);
        disk_boot_close();
        pc_level_catalogue_forget();
        pc_profile_forget();
        RoutingTest::TearDown();
    }
};

// ---- Keys ---------------------------------------------------------------------------------------

TEST_F(RoutingTest, KeyRouting) {
    enum Menu { kClosed, kPaused, kOptions };
    struct Case {
        const char* what;
        int mode, menu, panel;
        std::vector<std::pair<int32_t, int>> keys;  // keycode, down
        Trace menu_after;                           // after each key
        std::string latches;
        int panel_after, save, load, flags;
    };
    const int32_t esc = kKeyEscape;
    const Case cases[] = {
        {"Z fires", 2, kClosed, 0, {{kKeyZ, 1}}, {"closed"}, "fire lmb plainfire", 0, 0, 0, 0},
        {"Z pressed and released: held until the game's next frame",
         2,
         kClosed,
         0,
         {{kKeyZ, 1}, {kKeyZ, 0}},
         {"closed", "closed"},
         "fire lmb plainfire",
         0,
         0,
         0,
         0},
        {"Right holds right", 1, kClosed, 0, {{kKeyRight, 1}}, {"closed"}, "right", 0, 0, 0, 0},
        {"unbound key changes nothing", 2, kClosed, 0, {{kKeyK, 1}}, {"closed"}, "", 0, 0, 0, 0},
        {"escape in gameplay opens the pause menu",
         2,
         kClosed,
         0,
         {{esc, 1}, {esc, 0}},
         {"PAUSED 0", "PAUSED 0"},
         "",
         0,
         0,
         0,
         0},
        {"escape on the title opens options", 1, kClosed, 0, {{esc, 1}}, {"OPTIONS 0"}, "", 0, 0, 0, 0},
        {"escape with the menu open", 2, kPaused, 0, {{esc, 1}}, {"closed"}, "", 0, 0, 0, 0},
        {"escape hides the panel and opens nothing", 1, kClosed, 1, {{esc, 1}}, {"closed"}, "", 0, 0, 0, 0},
        {"menu arrows and select keys",
         2,
         kOptions,
         0,
         {{kKeyUp, 1},
          {kKeyDown, 1},
          {kKeyLeft, 1},
          {kKeyRight, 1},
          {kKeyLCtrl, 1},
          {kKeySpace, 1},
          {kKeyZ, 1},
          {kKeyReturn, 1},
          {kKeyK, 1}},
         {},  // what the menu's own inputs give, below
         "",
         0,
         0,
         0,
         0},
        // One frame of the game takes one of a level's end and a game over: O after L is refused.
        {"L and O: debug triggers, bindings too",
         2,
         kClosed,
         0,
         {{kKeyL, 1}, {kKeyO, 1}},
         {"closed", "closed"},
         "",
         0,
         0,
         0,
         kFlagLevelComplete},
        // At the title S is refused (its toast says why); a savestate loads from there.
        {"S and D request quick-save and quick-load",
         1,
         kClosed,
         0,
         {{kKeyS, 1}, {kKeyD, 1}},
         {"closed", "closed"},
         "",
         0,
         0,
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_input();
        g_state.mode = c.mode;
        g_mem[kGuestFlowFlags] = 0;
        Trace want = c.menu_after;
        if (c.menu == kPaused) pc_pause_toggle();
        if (c.menu == kOptions) {
            want = options_trace({pc_pause_input_up, pc_pause_input_down, pc_pause_input_left, pc_pause_input_right,
                                  pc_pause_input_select, pc_pause_input_select, pc_pause_input_select,
                                  pc_pause_input_select, nullptr});
        }
        g_level_select_visible = c.panel;
        Trace got;
        for (const auto& [key, down] : c.keys) {
            hw_handle_key(key, down);
            got.push_back(menu_state());
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(latch_text(), c.latches);
        EXPECT_EQ(g_level_select_visible, c.panel_after);
        EXPECT_EQ(pc_flow_ask_pending(FlowAsk::quick_save), c.save);
        EXPECT_EQ(pc_flow_ask_pending(FlowAsk::quick_load), c.load);
        EXPECT_EQ(guest_flags(), c.flags);
        reset_speed();
    }
}

// L, O, S and D act as the debug and quick-save keys only while no action's binding names them,
// alone or in a chord; a bound one does its action and nothing else.
TEST_F(RoutingTest, FixedKeysActOnlyWhenBoundToNoAction) {
    using Settings = std::vector<std::pair<const char*, const char*>>;
    const Settings wasd = {{"bind_left", "A"}, {"bind_right", "D"}, {"bind_up", "W"}, {"bind_down", "S"}};
    struct Case {
        const char* what;
        Settings settings;
        int32_t key;
        std::string latches;
        int save, load, flags;
    };
    const Case cases[] = {
        {"S unbound: quick-save", {}, kKeyS, "", 1, 0, 0},
        {"D unbound: quick-load", {}, kKeyD, "", 0, 1, 0},
        {"L unbound: level complete", {}, kKeyL, "", 0, 0, kFlagLevelComplete},
        {"O unbound: game over", {}, kKeyO, "", 0, 0, kFlagGameOver},
        {"S bound to down", wasd, kKeyS, "down", 0, 0, 0},
        {"D bound to right", wasd, kKeyD, "right", 0, 0, 0},
        {"L bound to fire", {{"bind_fire", "L"}}, kKeyL, "fire lmb plainfire", 0, 0, 0},
        {"O in a chord", {{"bind_interact", "LCtrl+O"}}, kKeyO, "", 0, 0, 0},
        {"S bound to jump, which acts only with modern controls", {{"bind_hop", "S"}}, kKeyS, "", 0, 0, 0},
        {"S among the alternatives", {{"bind_ffwd", "Tab, S"}}, kKeyS, "", 0, 0, 0},
        {"S bound on the pad only: still the quick-save key", {{"pad_down", "S"}}, kKeyS, "", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_input();
        for (const auto& [key, value] : c.settings) set(key, value);
        g_mem[kGuestFlowFlags] = 0;
        hw_handle_key(c.key, 1);
        EXPECT_EQ(latch_text(), c.latches);
        EXPECT_EQ(pc_flow_ask_pending(FlowAsk::quick_save), c.save);
        EXPECT_EQ(pc_flow_ask_pending(FlowAsk::quick_load), c.load);
        EXPECT_EQ(guest_flags(), c.flags);
        hw_handle_key(c.key, 0);
        hw_set_ffwd(0);
        for (const auto& [key, value] : c.settings) set(key, nullptr);
    }
}

// The capture may take a fixed key; from then on the key moves, and quick-saves no more.
TEST_F(RoutingTest, AFixedKeyTakenByTheCaptureDoesItsActionOnly) {
    open_key_capture();
    ASSERT_EQ(pc_pause_capture_active(), 1);
    hw_handle_key(kKeyS, 1);
    EXPECT_EQ(left_binding(), "S");
    EXPECT_EQ(pc_flow_ask_pending(FlowAsk::quick_save), 0);
    hw_handle_key(kKeyS, 0);
    close_pause_menu();
    hw_handle_key(kKeyS, 1);
    EXPECT_EQ(latch_text(), "left");
    EXPECT_EQ(pc_flow_ask_pending(FlowAsk::quick_save), 0);
    hw_handle_key(kKeyS, 0);
    pc_input_rebind(0, INPUT_LEFT, kKeyLeft);
    hw_handle_key(kKeyS, 1);
    EXPECT_NE(pc_flow_ask_pending(FlowAsk::quick_save), 0) << "unbound again";
}

// What a press and then the keyboard's auto-repeat do, from each state: the menu, the flags and
// the latches after the press and again after two repeats of the held key (two: three steps of a
// three-value row would come back to where they started).
std::string routing_state() {
    return menu_state() + " | " + latch_text() + " | save " + std::to_string(pc_flow_ask_pending(FlowAsk::quick_save)) +
           " load " + std::to_string(pc_flow_ask_pending(FlowAsk::quick_load)) + " flags " +
           std::to_string(guest_flags()) + " panel " + std::to_string(g_level_select_visible);
}

TEST_F(RoutingTest, RepeatsOnlyMoveThroughTheMenu) {
    enum Menu { kClosed, kPaused, kOptions, kBindings };
    struct Case {
        const char* what;
        int mode, menu;
        int32_t key;
        std::string after_repeats;  // "" when the repeats change nothing the press left
    };
    const Case cases[] = {
        {"escape in gameplay", 2, kClosed, kKeyEscape, ""},
        {"escape on the title", 1, kClosed, kKeyEscape, ""},
        {"escape in the menu", 2, kOptions, kKeyEscape, ""},
        {"S: quick-save", 2, kClosed, kKeyS, ""},
        {"D: quick-load", 2, kClosed, kKeyD, ""},
        {"L: level complete", 2, kClosed, kKeyL, ""},
        {"O: game over", 2, kClosed, kKeyO, ""},
        {"Z: fire", 2, kClosed, kKeyZ, ""},
        {"Right: right", 2, kClosed, kKeyRight, ""},
        {"Return selects in the menu once", 2, kPaused, kKeyReturn, ""},
        {"Right steps a value once", 2, kOptions, kKeyRight, ""},
        {"Left steps a value once", 2, kOptions, kKeyLeft, ""},
        {"Return starts a capture, which its repeats do not end", 2, kBindings, kKeyReturn, ""},
        {"Down scrolls the menu", 2, kPaused, kKeyDown, "PAUSED 3 |  | save 0 load 0 flags 0 panel 0"},
        {"Up scrolls the menu", 2, kPaused, kKeyUp, "PAUSED 2 |  | save 0 load 0 flags 0 panel 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_input();
        g_state.mode = c.mode;
        g_mem[kGuestFlowFlags] = 0;
        if (c.menu == kPaused) pc_pause_toggle();
        if (c.menu == kOptions) open_options_page();
        if (c.menu == kBindings) open_key_bindings();
        const std::string binding = left_binding();
        hw_handle_key(c.key, 1);
        const std::string pressed = routing_state();
        // What the press asked for once is done; a repeat must not ask again.
        pc_flow_asks_forget();
        g_mem[kGuestFlowFlags] = 0;
        const std::string settled = routing_state();
        for (int i = 0; i < 2; ++i) hw_handle_key_repeat(c.key);
        EXPECT_EQ(routing_state(), c.after_repeats.empty() ? settled : c.after_repeats)
            << "after the press: " << pressed;
        EXPECT_EQ(left_binding(), binding) << "a repeat binds nothing";
        hw_handle_key(c.key, 0);
        if (pc_pause_capture_active() != 0) hw_handle_key(kKeyEscape, 1);
        reset_speed();
    }
}

// A key still held from a press the menu took (Return on RESUME) gives the game nothing when it
// repeats after the menu closed.
TEST_F(RoutingTest, ARepeatAfterTheMenuClosedIsNoPress) {
    pc_pause_toggle();
    hw_handle_key(kKeyReturn, 1);  // RESUME
    EXPECT_EQ(menu_state(), "closed");
    hw_handle_key_repeat(kKeyReturn);
    EXPECT_EQ(latch_text(), "");
    hw_handle_key(kKeyReturn, 0);
    EXPECT_EQ(latch_text(), "");
}

TEST_F(RoutingTest, EscapeSaysItClosedTheMenuOnlyWhenItDid) {
    enum Menu { kPaused, kOptions, kTitleOptions, kCapture };
    struct Case {
        const char* what;
        int menu;
        std::string after;
        bool says_closed;
    };
    const Case cases[] = {
        {"the pause page", kPaused, "closed", true},
        {"options opened from the title", kTitleOptions, "closed", true},
        {"options in gameplay: back a page", kOptions, "PAUSED 1", false},
        {"a capture: cancelled", kCapture, "KEYBOARD BINDINGS 0", false},
    };
    frame_test::LogRecorder log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_input();
        if (c.menu == kPaused) pc_pause_toggle();
        if (c.menu == kOptions) open_options_page();
        if (c.menu == kTitleOptions) pc_pause_open_options();
        if (c.menu == kCapture) open_key_capture();
        log.start(TOLVERCAST_LOG_INFO);
        hw_handle_key(kKeyEscape, 1);
        const std::string after = menu_state();
        EXPECT_EQ(after.substr(0, c.after.size()), c.after);
        EXPECT_EQ(log.has("input: escape closed the menu"), c.says_closed) << log.all();
        frame_test::LogRecorder::stop();
        reset_speed();
    }
}

TEST_F(RoutingTest, CaptureTakesThePressAndEscapeAsACode) {
    const std::string was = left_binding();
    open_key_capture();
    ASSERT_EQ(pc_pause_capture_active(), 1);
    hw_handle_key(kKeyK, 1);
    EXPECT_EQ(pc_pause_capture_active(), 0) << "the press ends the capture";
    EXPECT_EQ(left_binding(), "K") << "and binds the key";
    EXPECT_EQ(latch_text(), "");
    hw_handle_key(kKeyK, 0);

    pc_pause_input_select();  // capture again
    ASSERT_EQ(pc_pause_capture_active(), 1);
    hw_handle_key(kKeyEscape, 1);
    EXPECT_EQ(pc_pause_capture_active(), 0) << "escape ends the capture";
    EXPECT_EQ(left_binding(), "K") << "and binds nothing";
    EXPECT_EQ(menu_state().substr(0, 17), "KEYBOARD BINDINGS") << "the menu stays open";
    pc_input_rebind(0, INPUT_LEFT, kKeyLeft);
    EXPECT_EQ(left_binding(), was);
}

TEST_F(RoutingWithDisks, LevelSelectPanel) {
    struct Case {
        const char* what;
        int start;
        std::vector<int32_t> keys;
        std::vector<int> levels;  // the start level after each key
        std::string latches;
    };
    // Worlds on the synthetic disks: 1-9, 10-18, 19-28, 29-38, 39-48, 49-58, 59-60, the extra world 61-65.
    const Case cases[] = {
        {"down and up", 12, {kKeyDown, kKeyUp}, {13, 12}, ""},
        {"right and left worlds", 12, {kKeyRight, kKeyLeft}, {19, 10}, ""},
        {"arrows go nowhere else", 12, {kKeyRight}, {19}, ""},
        {"Z still fires", 12, {kKeyZ}, {12}, "fire lmb plainfire"},
        {"world 0 stays", 1, {kKeyLeft}, {1}, ""},
        {"world 6 stays", 60, {kKeyRight}, {59}, ""},
        {"an extra world counts as world 0", 63, {kKeyRight}, {10}, ""},
        {"an extra world: left", 63, {kKeyLeft}, {1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_input();
        g_state.mode = 1;
        pc_set_start_level(c.start);
        ASSERT_EQ(pc_get_start_level(), c.start);
        g_level_select_visible = 1;
        std::vector<int> levels;
        for (const int32_t key : c.keys) {
            hw_handle_key(key, 1);
            levels.push_back(pc_get_start_level());
        }
        EXPECT_EQ(levels, c.levels);
        EXPECT_EQ(latch_text(), c.latches);
        EXPECT_EQ(g_level_select_visible, 1);
        EXPECT_EQ(menu_state(), "closed");
    }
    // No start level yet: level 1.
    reset_input();
    g_state.start_level = 0;
    g_level_select_visible = 1;
    hw_handle_key(kKeyDown, 1);
    EXPECT_EQ(pc_get_start_level(), 2);
}

// The panel's arrows move through the levels and worlds while held.
TEST_F(RoutingWithDisks, PanelArrowsRepeat) {
    struct Case {
        int start;
        int32_t key;
        std::vector<int> levels;  // after the press and after each of three repeats
    };
    const Case cases[] = {
        {12, kKeyDown, {13, 14, 15, 16}},
        {12, kKeyUp, {11, 10, 9, 8}},
        {12, kKeyRight, {19, 29, 39, 49}},
        {40, kKeyLeft, {29, 19, 10, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels.front());
        reset_input();
        g_state.mode = 1;
        pc_set_start_level(c.start);
        g_level_select_visible = 1;
        hw_handle_key(c.key, 1);
        std::vector<int> levels = {pc_get_start_level()};
        for (int i = 0; i < 3; ++i) {
            hw_handle_key_repeat(c.key);
            levels.push_back(pc_get_start_level());
        }
        EXPECT_EQ(levels, c.levels);
        hw_handle_key(c.key, 0);
    }
}

TEST_F(RoutingTest, ReleasingAKeyWhileTheMenuIsOpenStillReleasesItsBinding) {
    hw_handle_key(kKeyRight, 1);
    EXPECT_EQ(hw_joy_right(), 1);
    pc_pause_toggle();
    ASSERT_EQ(pc_pause_active(), 1);
    hw_handle_key(kKeyRight, 0);
    EXPECT_EQ(hw_joy_right(), 0);
    close_pause_menu();
    open_key_capture();
    ASSERT_EQ(pc_pause_capture_active(), 1);
    hw_handle_key(kKeyLeft, 1);  // captured, not held
    EXPECT_EQ(hw_joy_left(), 0);
    pc_input_rebind(0, INPUT_LEFT, kKeyLeft);
}

TEST_F(RoutingTest, BoundInputChordsAndModernControls) {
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
        {"chord: LCtrl alone", {{"bind_up", "LCtrl+Up, W"}}, 2, 0, {kKeyLCtrl}, {}, "fire lmb plainfire"},
        {"chord: Up alone", {{"bind_up", "LCtrl+Up, W"}}, 2, 0, {kKeyUp}, {}, ""},
        {"chord: LCtrl and Up", {{"bind_up", "LCtrl+Up, W"}}, 2, 0, {kKeyLCtrl, kKeyUp}, {}, "up fire lmb plainfire"},
        {"chord: W", {{"bind_up", "LCtrl+Up, W"}}, 2, 0, {kKeyW}, {}, "up"},
        {"X without modern controls: nothing", {}, 2, 0, {kKeyX}, {}, ""},
        {"X on a modern keyboard: interact", {{"modern_controls_keyboard", "true"}}, 2, 0, {kKeyX}, {}, "interact"},
        {"X on the pad, only the keyboard modern", {{"modern_controls_keyboard", "true"}}, 2, 0, {}, {2}, ""},
        {"fire on a plain keyboard: plain fire too", {}, 2, 0, {kKeyZ}, {}, "fire lmb plainfire"},
        {"fire on a modern keyboard: no plain fire",
         {{"modern_controls_keyboard", "true"}},
         2,
         0,
         {kKeyZ},
         {},
         "fire lmb"},
        {"hop on the title also fires",
         {{"modern_controls_keyboard", "true"}, {"bind_hop", "H"}},
         1,
         0,
         {kKeyH},
         {},
         "fire lmb hop"},
        {"hop in gameplay does not fire",
         {{"modern_controls_keyboard", "true"}, {"bind_hop", "H"}},
         2,
         0,
         {kKeyH},
         {},
         "hop"},
        {"hop in gameplay on copper list $3914 fires",
         {{"modern_controls_keyboard", "true"}, {"bind_hop", "H"}},
         2,
         0x3914,
         {kKeyH},
         {},
         "fire lmb hop"},
        {"hop without modern controls: nothing", {{"bind_hop", "H"}}, 1, 0, {kKeyH}, {}, ""},
        {"pad stick and A", {}, 2, 0, {}, {kStickRight, kPadA}, "right fire lmb plainfire"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_input();
        for (const auto& [key, value] : c.settings) set(key, value);
        g_state.mode = c.mode;
        display_test::set_cop1lc(c.cop1lc);
        for (const int32_t key : c.keys) hw_handle_key(key, 1);
        for (const int32_t code : c.pad) hw_handle_pad_code(code, 1);
        EXPECT_EQ(latch_text(), c.latches);
        hw_input_frame_done();  // the game ran a frame with them: their releases let go at once
        for (const int32_t key : c.keys) hw_handle_key(key, 0);
        for (const int32_t code : c.pad) hw_handle_pad_code(code, 0);
        EXPECT_EQ(latch_text(), "") << "released";
        for (const auto& [key, value] : c.settings) set(key, nullptr);
    }
}

TEST_F(RoutingTest, TabHoldsFastForward) {
    hw_handle_key(kKeyTab, 1);
    EXPECT_EQ(hw_ffwd_active(), 1);
    hw_handle_key(kKeyTab, 0);
    EXPECT_EQ(hw_ffwd_active(), 0);
}

TEST_F(RoutingTest, MouseLeftButton) {
    struct Case {
        const char* what;
        int raw;
        int32_t key;  // held while applying, 0 for none
        int lmb, fire;
    };
    const Case cases[] = {
        {"the raw button alone", 1, 0, 1, 0},
        {"nothing", 0, 0, 0, 0},
        {"fire held, button up", 0, kKeyZ, 1, 1},
        {"fire held, button down", 1, kKeyZ, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_input();
        hw_set_mouse_left_raw(c.raw);
        if (c.key != 0) hw_handle_key(c.key, 1);
        apply_bound_input();
        EXPECT_EQ(hw_get_mouse_lmb(), c.lmb);
        EXPECT_EQ(hw_get_fire(), c.fire);
        hw_set_mouse_left_raw(0);
    }
    // The raw button survives fire: releasing fire gives the button back to the mouse.
    reset_input();
    hw_set_mouse_left_raw(1);
    hw_handle_key(kKeyZ, 1);
    hw_input_frame_done();
    hw_handle_key(kKeyZ, 0);
    EXPECT_EQ(hw_get_mouse_lmb(), 1);
    hw_set_mouse_left_raw(0);
    apply_bound_input();
    EXPECT_EQ(hw_get_mouse_lmb(), 0);
}

// A press let go before the game's next frame still reaches that frame, as held for it; the
// frame after it sees the release. A press the game has seen ends with its release, and one still
// held stays held. Keys, pad codes and the mouse alike; the menu and the free camera take none.
TEST_F(RoutingTest, APressLetGoBetweenFramesIsHeldForOneFrame) {
    enum Kind { kKey, kPad, kMouse, kFrame, kMenu };
    struct Step {
        Kind kind;
        int32_t code;
        int down;
    };
    const Step frame = {kFrame, 0, 0};
    struct Case {
        const char* what;
        int mode;
        std::vector<Step> steps;
        std::vector<std::string> latches;  // after each step
    };
    const Case cases[] = {
        {"a tap of Right", 2, {{kKey, kKeyRight, 1}, {kKey, kKeyRight, 0}, frame, frame}, {"right", "right", "", ""}},
        {"a tap of Up on the title", 1, {{kKey, kKeyUp, 1}, {kKey, kKeyUp, 0}, frame}, {"up", "up", ""}},
        {"a tap of Space",
         2,
         {{kKey, kKeySpace, 1}, {kKey, kKeySpace, 0}, frame},
         {"fire lmb plainfire", "fire lmb plainfire", ""}},
        {"two taps between frames: one frame",
         2,
         {{kKey, kKeyDown, 1}, {kKey, kKeyDown, 0}, {kKey, kKeyDown, 1}, {kKey, kKeyDown, 0}, frame},
         {"down", "down", "down", "down", ""}},
        {"a held key stays held", 2, {{kKey, kKeyLeft, 1}, frame, frame}, {"left", "left", "left"}},
        {"a seen press ends with its release",
         2,
         {{kKey, kKeyLeft, 1}, frame, {kKey, kKeyLeft, 0}},
         {"left", "left", ""}},
        {"a tap among held keys",
         2,
         {{kKey, kKeyLeft, 1}, frame, {kKey, kKeyUp, 1}, {kKey, kKeyUp, 0}, frame},
         {"left", "left", "up left", "up left", "left"}},
        {"a tap of the pad's A",
         2,
         {{kPad, kPadA, 1}, {kPad, kPadA, 0}, frame},
         {"fire lmb plainfire", "fire lmb plainfire", ""}},
        {"a click of the left button", 2, {{kMouse, 0, 1}, {kMouse, 0, 0}, frame}, {"lmb", "lmb", ""}},
        {"a tap, then the menu opens: let go for the game",
         2,
         {{kKey, kKeyRight, 1}, {kMenu, 0, 1}, {kKey, kKeyRight, 0}},
         {"right", "right", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_input();
        g_state.mode = c.mode;
        std::vector<std::string> got;
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case kKey: hw_handle_key(s.code, s.down); break;
            case kPad: hw_handle_pad_code(s.code, s.down); break;
            case kMouse:
                hw_set_mouse_left_raw(s.down);
                apply_bound_input();
                break;
            case kFrame: hw_input_frame_done(); break;
            case kMenu: pc_pause_toggle(); break;
            }
            got.push_back(latch_text());
        }
        EXPECT_EQ(got, c.latches);
    }
}

// ---- Pad codes ----------------------------------------------------------------------------------

TEST_F(RoutingTest, PadCodeRouting) {
    enum Menu { kClosed, kPaused, kOptions };
    struct Case {
        const char* what;
        int mode, menu;
        std::vector<std::pair<int32_t, int>> codes;
        Trace menu_after;  // after each code
        std::string latches;
    };
    const Case cases[] = {
        {"Start in gameplay", 2, kClosed, {{kPadStart, 1}, {kPadStart, 0}}, {"PAUSED 0", "PAUSED 0"}, ""},
        {"Start on the title", 1, kClosed, {{kPadStart, 1}}, {"OPTIONS 0"}, ""},
        {"Start with the menu open", 2, kPaused, {{kPadStart, 1}}, {"closed"}, ""},
        {"menu: A, B, d-pad and stick",
         2,
         kOptions,
         {{kPadUp, 1},
          {kStickUp, 1},
          {kPadDown, 1},
          {kStickDown, 1},
          {kPadLeft, 1},
          {kStickLeft, 1},
          {kPadRight, 1},
          {kStickRight, 1},
          {3, 1},
          {kPadA, 1},
          {kPadB, 1}},
         {},  // what the menu's own inputs give, below
         ""},
        {"d-pad left holds left", 2, kClosed, {{kPadLeft, 1}}, {"closed"}, "left"},
        {"right trigger: fast forward only", 2, kClosed, {{111, 1}}, {"closed"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_input();
        g_state.mode = c.mode;
        Trace want = c.menu_after;
        if (c.menu == kPaused) pc_pause_toggle();
        if (c.menu == kOptions) {
            want = options_trace({pc_pause_input_up, pc_pause_input_up, pc_pause_input_down, pc_pause_input_down,
                                  pc_pause_input_left, pc_pause_input_left, pc_pause_input_right, pc_pause_input_right,
                                  nullptr, pc_pause_input_select, pc_pause_escape});
        }
        Trace got;
        for (const auto& [code, down] : c.codes) {
            hw_handle_pad_code(code, down);
            got.push_back(menu_state());
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(latch_text(), c.latches);
        hw_set_ffwd(0);
        reset_speed();
    }
}

TEST_F(RoutingTest, OverlayNavigate) {
    EXPECT_EQ(hw_overlay_navigate(0, 1), 0);
    Trace want = options_trace({pc_pause_input_up, pc_pause_input_down, pc_pause_input_left, pc_pause_input_right,
                                pc_pause_input_select, pc_pause_escape});
    Trace got;
    for (int d = 0; d < 6; ++d) {
        EXPECT_EQ(hw_overlay_navigate(d, 1), 1);
        got.push_back(menu_state());
    }
    EXPECT_EQ(hw_overlay_navigate(0, 0), 1);
    got.push_back(menu_state());
    want.push_back(want.back());
    EXPECT_EQ(got, want);
    reset_speed();
}

// ---- Free camera --------------------------------------------------------------------------------

// The engine's camera at 1000 in a level from 0 to 2000 (tile rows of 64 bytes).
void write_view() {
    guest_put16(g_mem + 0x57FDBA, 1000);
    guest_put16(g_mem + 0x57FE8C, 0 + 144);
    guest_put16(g_mem + 0x57FE8E, 2000 + 256);
    guest_put16(g_mem + 0x57F4C0, 64);
}

class FreeCam : public RoutingTest {
protected:
    void SetUp() override {
        RoutingTest::SetUp();
        pc_cfg_set("renderer", "tolren");
        write_view();
    }
    void TearDown() override {
        pc_cfg_set("renderer", nullptr);
        RoutingTest::TearDown();
    }
    static void press_c() {
        hw_handle_key(kKeyC, 1);
        hw_handle_key(kKeyC, 0);
    }
};

// A tap that moved the camera is not the game's once the camera is off again.
TEST_F(FreeCam, ATapWhileTheCameraIsOnIsNotTheGames) {
    press_c();
    ASSERT_EQ(pc_freecam_active(), 1);
    hw_handle_key(kKeyRight, 1);
    hw_handle_key(kKeyRight, 0);
    EXPECT_EQ(latch_text(), "");
    press_c();
    ASSERT_EQ(pc_freecam_active(), 0);
    EXPECT_EQ(latch_text(), "");
}

TEST_F(FreeCam, MovesWithTheDirectionsWithinTheClamp) {
    press_c();
    ASSERT_EQ(pc_freecam_active(), 1);
    const int lo = ws_follow_clamp(hw_output_width(), -1000000);
    const int hi = ws_follow_clamp(hw_output_width(), 1000000);
    ASSERT_LT(lo, 1016 - 3 * 16);
    ASSERT_GT(hi, 1016 + 2 * 6);
    struct Step {
        const char* what;
        std::vector<int32_t> held;
        int ticks;
        int x;
    };
    const Step steps[] = {
        {"right: 6 a frame", {kKeyRight}, 2, 1028},
        {"right into the clamp", {kKeyRight}, 1000, hi},
        {"left with fast forward: 16 a frame", {kKeyLeft, kKeyTab}, 3, hi - 48},
        {"left into the clamp", {kKeyLeft, kKeyTab}, 1000, lo},
        {"nothing held", {}, 3, lo},
    };
    for (const Step& s : steps) {
        for (const int32_t key : s.held) hw_handle_key(key, 1);
        for (int i = 0; i < s.ticks; ++i) pc_freecam_tick();
        EXPECT_EQ(pc_freecam_x(), s.x) << s.what;
        // While the camera is on the game receives nothing.
        EXPECT_EQ(latch_text(), "") << s.what;
        for (const int32_t key : s.held) hw_handle_key(key, 0);
    }
    hw_handle_key(kKeyZ, 1);
    EXPECT_EQ(latch_text(), "") << "fire changes nothing the game sees";
    hw_handle_key(kKeyZ, 0);
}

TEST_F(FreeCam, HoldingTheKeyTogglesOnce) {
    hw_handle_key(kKeyC, 1);
    ASSERT_EQ(pc_freecam_active(), 1);
    for (int i = 0; i < 3; ++i) hw_handle_key_repeat(kKeyC);
    EXPECT_EQ(pc_freecam_active(), 1);
    hw_handle_key(kKeyC, 0);
    EXPECT_EQ(pc_freecam_active(), 1);
}

// A control-channel worker's keys and the main thread's pad codes and ticks at once: the
// sanitizer sees no race, and every held input is released at the end.
TEST_F(FreeCam, KeysFromAWorkerAndPadsFromTheMainThread) {
    std::thread worker([] {
        for (int i = 0; i < 2000; ++i) hw_handle_key(kKeyRight, (i & 1) == 0 ? 1 : 0);
    });
    for (int i = 0; i < 2000; ++i) {
        hw_handle_pad_code(kPadLeft, (i & 1) == 0 ? 1 : 0);
        pc_freecam_tick();
    }
    worker.join();
    hw_input_frame_done();  // the last presses reached a frame of the game
    EXPECT_EQ(latch_text(), "");
}

// ---- Start ----------------------------------------------------------------------------------------

TEST_F(RoutingTest, StartInstallsTheControlChannelsKeyHandler) {
    tolvercast::control::note_main_thread();
    const auto key = [](const char* target) {
        tolvercast::control::Request request;
        request.method = "GET";
        request.target = target;
        return tolvercast::control::route(request).status;
    };
    pc_control_set_key_handler(nullptr);
    ASSERT_EQ(key("/key?name=right&down=1"), 200);
    EXPECT_EQ(hw_joy_right(), 0) << "no handler: the route changes nothing";
    shell_input_start();
    ASSERT_EQ(key("/key?name=right&down=1"), 200);
    EXPECT_EQ(hw_joy_right(), 1) << "the route's keys go where the keyboard's go";
    hw_input_frame_done();
    ASSERT_EQ(key("/key?name=right&down=0"), 200);
    EXPECT_EQ(hw_joy_right(), 0);
    pc_control_set_key_handler(nullptr);
    hw_set_input_sink(nullptr);
}

}  // namespace
