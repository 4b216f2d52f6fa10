// The presentation host: its settings, the present step's order against the recording services' log,
// the frame limit, re-entrance, headless runs and refreshes from other threads. Windows are
// made by SDL's offscreen video driver.
#include "host/presentation.h"

#include "app/game_log.h"
#include "app/pc_config.h"
#include "host/frame_pacer.h"
#include "host/present_backend.h"
#include "host/tests/support/recording_frame_services.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using host_test::services;

// Each key a test below may set through pc_cfg_set; SetUp clears every one before each test, so a
// value left by an earlier test cannot change the next one's start.
const char* const kKeys[] = {"headless",   "no_pace",    "widescreen", "widescreen_mode", "widescreen_compare",
                             "game_speed", "fullscreen", "present",    "renderer",        "pace_to_display"};

// Gives each test a clean host: settings cleared, recording services reset, the running mark set,
// pacing off, no frame limit and the present counters at zero. Tests then call start or restart,
// and TearDown calls hw_fini only when an init succeeded.
class Presentation : public ::testing::Test {
protected:
    void SetUp() override {
        // F11 writes the settings file; every test starts from none.
        if (const char* path = std::getenv("TOLVERCAST_CONFIG")) std::remove(path);
        // Passing nullptr removes the setting, so hw_init and the refresh calls see it as unset.
        for (const char* key : kKeys) pc_cfg_set(key, nullptr);
        host_test::reset_services();
        // Some tests clear the running mark (the quit event, the frame limit), and
        // FrameLimitThreeStopsOnTheThird expects it set before its first frame.
        hw_running = 1;
        // With pacing off, present steps do not wait for the pacer;
        // FrameSkipOnlyAtDoubleSpeedOrFastForward turns it back on for its own loop.
        hw_set_no_pace(1);
        // Zero lets tests present many frames that each return 0; only
        // FrameLimitThreeStopsOnTheThird sets a limit.
        hw_set_frame_limit(0);
        // These counters are compared as absolute counts (3, 2 and 1), so they must start at zero
        // in every test.
        g_hw_present_calls = g_hw_present_reentrant = 0;
    }
    void TearDown() override {
        // hw_fini runs only after an hw_init that returned 0, which started_ records.
        if (started_) hw_fini();
    }
    // Sets the headless word before hw_init because the start reads it. A failed ASSERT here
    // returns only from this helper, so started_ stays false and TearDown skips hw_fini.
    void start(bool headless) {
        pc_cfg_set("headless", headless ? "true" : "false");
        ASSERT_EQ(hw_init("presentation test", nullptr, 0), 0);
        started_ = true;
    }
    // The start reads the width and widescreen settings, so a new value takes effect only after a
    // finish and a fresh init.
    void restart(bool headless) {
        if (started_) hw_fini();
        started_ = false;
        start(headless);
    }
    bool started_ = false;
};

// Expected start widths: 0 and 300 give 352, 1 and -5 give 480, 701 gives 700, and both 961 and
// 960 give 960.
TEST_F(Presentation, WidescreenSettingGivesTheStartWidth) {
    const struct {
        const char* value;
        int width;
    } cases[] = {{"0", 352}, {"1", 480}, {"-5", 480}, {"300", 352}, {"701", 700}, {"961", 960}, {"960", 960}};
    for (const auto& c : cases) {
        pc_cfg_set("widescreen", c.value);
        restart(true);
        EXPECT_EQ(hw_output_width(), c.width) << c.value;
    }
}

// The settings the start reads with a fixed set of words: a word a setting does not know is said, with the words it
// takes and what it is taken as; a known word is not. A widescreen word that is not wholly a number counts as unset.
TEST_F(Presentation, AWordASettingDoesNotKnowIsSaidAtTheStart) {
    // One setting word per case: the exact warning line expected, or none, and the start width.
    // The width defaults to 352 and changes only in the widescreen cases that parse.
    const struct {
        const char* key;
        const char* value;
        std::string line;  // empty: none
        int width = 352;
    } cases[] = {
        {"present", "sdl", ""},
        {"present", "vulkan", ""},
        {"present", "", ""},
        {"present", "opengl", "unknown present 'opengl' (use sdl|vulkan); using sdl\n"},
        {"present", "Vulkan", "unknown present 'Vulkan' (use sdl|vulkan); using sdl\n"},
        {"fullscreen", "true", ""},
        {"fullscreen", "false", ""},
        {"fullscreen", "1", ""},
        {"fullscreen", "0", ""},
        {"fullscreen", "yes", "unknown fullscreen 'yes' (use true|false); reading it as false\n"},
        {"fullscreen", "2x", "unknown fullscreen '2x' (use true|false); reading it as true\n"},
        {"widescreen", "960", "", 960},
        {"widescreen", "0x3C0", "", 960},
        {"widescreen", "960x", "unknown widescreen '960x' (use a width in pixels; 0 for 352); using 352\n"},
        {"widescreen", "wide", "unknown widescreen 'wide' (use a width in pixels; 0 for 352); using 352\n"},
        {"widescreen", " 960", "unknown widescreen ' 960' (use a width in pixels; 0 for 352); using 352\n"},
        {"game_speed", "Turbo", ""},
        {"game_speed", "hyper", ""},
        {"game_speed", "normal", ""},
        {"game_speed", "16", ""},
        {"game_speed", "16x",
         "unknown game_speed '16x' (use normal|turbo|hyper or a whole number 1-16); using normal\n"},
        {"game_speed", "17", "unknown game_speed '17' (use normal|turbo|hyper or a whole number 1-16); using normal\n"},
        {"game_speed", "+2", "unknown game_speed '+2' (use normal|turbo|hyper or a whole number 1-16); using normal\n"},
        {"game_speed", "fast",
         "unknown game_speed 'fast' (use normal|turbo|hyper or a whole number 1-16); using normal\n"},
        {"pace_to_display", "off", ""},
        {"pace_to_display", "Free", ""},
        {"pace_to_display", "ALWAYS", ""},
        {"pace_to_display", "false", ""},
        {"pace_to_display", "1", ""},
        {"pace_to_display", "on", "unknown pace_to_display 'on' (use off|free|always); using free\n"},
        {"pace_to_display", "2", "unknown pace_to_display '2' (use off|free|always); using free\n"},
        {"pace_to_display", "alwaysx", "unknown pace_to_display 'alwaysx' (use off|free|always); using free\n"},
    };
    // Each case restarts headless and captures only the log written during hw_init, so the
    // warnings checked are the ones the start itself writes.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " '" + c.value + "'");
        pc_cfg_set(c.key, c.value);
        pc_cfg_set("headless", "true");
        // Finishes any earlier start first; the warnings are written only while a start reads the
        // settings.
        if (started_) hw_fini();
        started_ = false;
        char buffer[1024] = {};
        // The capture call returns 1 when the buffer is taken; 1024 bytes hold every warning line
        // in the table.
        ASSERT_EQ(tolvercast_log_capture_begin(buffer, sizeof buffer), 1);
        const int started = hw_init("presentation test", nullptr, 0);
        tolvercast_log_capture_end();
        ASSERT_EQ(started, 0);
        started_ = true;
        const std::string log = buffer;
        if (c.line.empty()) {
            // A known word must produce no line containing "unknown", from this setting or from
            // any other.
            EXPECT_EQ(log.find("unknown"), std::string::npos) << log;
        } else {
            // Said once, though the start reads the setting more than once.
            const size_t at = log.find(c.line);
            EXPECT_NE(at, std::string::npos) << log;
            // Searching again from just past the first match checks that no second "unknown" line
            // of any kind follows.
            EXPECT_EQ(log.find("unknown", at + 1), std::string::npos) << log;
        }
        // The width shows how the widescreen word was read: "0x3C0" is expected to give 960, while
        // "960x" and " 960" give the unset 352.
        EXPECT_EQ(hw_output_width(), c.width);
        // Clears the key so the next case starts with only its own setting.
        pc_cfg_set(c.key, nullptr);
    }
}

// A word longer than any the settings take is read whole: a number padded with zeros is still the number, and the
// warning names the whole word.
TEST_F(Presentation, ALongWordIsReadWhole) {
    // 301 characters each. The speed word is three hundred zeros followed by 2 and is expected to
    // read as 2, that is 200 percent; the pace word starts with "always" but is expected to be
    // warned about in full.
    const std::string speed = std::string(300, '0') + "2";
    const std::string pace = "always" + std::string(300, 'x');
    // These settings come from the environment here. They are removed before the ASSERT below, so
    // a failed start cannot leave them set for later tests.
    setenv("TOLVERCAST_GAME_SPEED", speed.c_str(), 1);
    setenv("TOLVERCAST_PACE_TO_DISPLAY", pace.c_str(), 1);
    // 4096 bytes, so the warning that quotes the 306-character word fits in the capture.
    std::vector<char> buffer(4096);
    ASSERT_EQ(tolvercast_log_capture_begin(buffer.data(), buffer.size()), 1);
    pc_cfg_set("headless", "true");
    const int started = hw_init("presentation test", nullptr, 0);
    tolvercast_log_capture_end();
    unsetenv("TOLVERCAST_GAME_SPEED");
    unsetenv("TOLVERCAST_PACE_TO_DISPLAY");
    ASSERT_EQ(started, 0);
    started_ = true;
    const std::string log = buffer.data();
    EXPECT_EQ(hw_game_speed_percent(), 200);
    EXPECT_EQ(log.find("unknown game_speed"), std::string::npos) << log;
    EXPECT_NE(log.find("unknown pace_to_display '" + pace + "' (use off|free|always); using free\n"), std::string::npos)
        << log;
}

// Mode words are read without regard to case, and "169" is taken as 16:9. Headless: 16:9 and auto
// give 500, ultrawide 658, disabled 330. Unknown words, empty and "16-9" give mode -1 and width
// 352.
TEST_F(Presentation, WidescreenModeTable) {
    const struct {
        const char* value;
        int mode;
        int width;
    } cases[] = {{"16:9", 1, 500}, {"169", 1, 500},  {"ULTRAWIDE", 2, 658}, {"21:9", 2, 658}, {"Disabled", 0, 330},
                 {"off", 0, 330},  {"auto", 3, 500}, {"bogus", -1, 352},    {"", -1, 352},    {"16-9", -1, 352}};
    for (const auto& c : cases) {
        pc_cfg_set("widescreen_mode", c.value);
        restart(true);
        EXPECT_EQ(hw_widescreen_mode(), c.mode) << c.value;
        EXPECT_EQ(hw_output_width(), c.width) << c.value;
    }
    // With widescreen_compare on, the disabled mode is expected to give 352 instead of the 330 in
    // the table.
    pc_cfg_set("widescreen_mode", "disabled");
    pc_cfg_set("widescreen_compare", "true");
    hw_widescreen_refresh();
    EXPECT_EQ(hw_output_width(), 352);
}

// A number is read whole or not at all (a number at the word's start is none), however long the word.
TEST_F(Presentation, GameSpeedTable) {
    // Names give 120, 150 and 100 percent, and the numbers 1 to 16 give 100 times the number, with
    // leading zeros allowed. A sign, a space, 0, 17, or any other trailing text falls back to 100.
    const struct {
        const char* value;
        int percent;
    } cases[] = {{"turbo", 120}, {"HYPER", 150}, {"Normal", 100}, {"2", 200},
                 {"16", 1600},   {"16x", 100},   {"02", 200},     {"+2", 100},
                 {" 2", 100},    {"2 ", 100},    {"17", 100},     {"0", 100},
                 {"-2", 100},    {"abc", 100},   {"", 100},       {"000000000000000016", 1600}};
    // One start is enough here: hw_speed_refresh rereads game_speed on the running host.
    start(true);
    for (const auto& c : cases) {
        pc_cfg_set("game_speed", c.value);
        hw_speed_refresh();
        EXPECT_EQ(hw_game_speed_percent(), c.percent) << c.value;
    }
}

// A windowed start: the 16:9 mode widens the output to 500 and resizes the window to twice that by
// twice 282, so 1000 by 564.
TEST_F(Presentation, SixteenNineResizesTheWindowAndAutoFollowsIt) {
    start(false);
    SDL_Window* window = present_backend_sdl()->window();
    ASSERT_NE(window, nullptr);
    pc_cfg_set("widescreen_mode", "16:9");
    hw_widescreen_refresh();
    EXPECT_EQ(hw_output_width(), 500);
    // SDL_SyncWindow waits for the pending resize to be applied before the size is read back.
    SDL_SyncWindow(window);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 564);

    pc_cfg_set("widescreen_mode", "auto");
    // Auto takes the width from the window's shape: a 1920 x 1080 window gives the same 500 as
    // 16:9, and 3440 x 1440 gives 672.
    const struct { int w, h, width; } cases[] = {{1920, 1080, 500}, {3440, 1440, 672}};
    for (const auto& c : cases) {
        ASSERT_TRUE(SDL_SetWindowSize(window, c.w, c.h));
        SDL_SyncWindow(window);
        hw_widescreen_refresh();
        EXPECT_EQ(hw_output_width(), c.width) << c.w << "x" << c.h;
        SDL_GetWindowSize(window, &w, &h);
        EXPECT_EQ(w, c.w);  // auto follows the window and never resizes it
        EXPECT_EQ(h, c.h);
    }
    EXPECT_EQ(hw_present_frame(), 0);  // a frame at 672 reaches the window
}

TEST_F(Presentation, PresentStepCallsInOrder) {
    // Calls expected in every present step before any widening draw; tail holds the ones after it,
    // in order.
    const std::vector<std::string> head = {"pc_freecam_tick", "native_render_frame", "native_render_scene_invalidate"};
    const std::vector<std::string> tail = {
        "hw_blit_capture_reset",   "pc_overlay_set_dims",   "pc_menu_subtext_overlay",  "pc_level_select_overlay",
        "pc_hud_icons_overlay",    "pc_pause_menu_overlay", "pc_toast_overlay",         "pc_overlay_set_dims",
        "hw_testrun_capture",      "pc_control_frame",      "pc_note_frame_phase",      "pc_note_state_dump",
        "pc_note_frame_signature", "pc_lockstep_frame",     "pc_count_presented_frame", "hw_testrun_script"};
    const struct {
        const char* mode;
        const char* widening;  // what draws the wider frame, or null
    } cases[] = {{"", nullptr}, {"16:9", "native_render_wide_bg"}};
    for (const auto& c : cases) {
        pc_cfg_set("widescreen_mode", c.mode);
        restart(true);
        // Reset after restart, so the log holds only this one present step's calls and none of
        // hw_init's.
        host_test::reset_services();
        ASSERT_EQ(hw_present_frame(), 0);
        std::vector<std::string> expected = head;
        if (c.widening != nullptr) expected.emplace_back(c.widening);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(services().log, expected) << c.mode;
        EXPECT_EQ(services().captured_frame, 0u);  // the count before this frame
        EXPECT_EQ(services().script_frame, 1u);    // the count after it
    }
}

// At 16:9 the 352-wide frame sits (500 - 352) / 2 = 74 columns in, so column 73 is still
// background and frame pixel (0, 0) lands at output column 74.
TEST_F(Presentation, WideComposeCentresTheFrameOnLineColours) {
    pc_cfg_set("widescreen_mode", "16:9");
    start(true);
    hw_set_pixel(0, 0, 0xFFAA0000);
    hw_set_pixel(351, 281, 0xFF00BB00);
    // A write at x 352 is past the frame's width and is expected to leave no mark in the output.
    hw_set_pixel(352, 0, 0xFFFFFFFF);  // outside: nothing
    ASSERT_EQ(hw_present_frame(), 0);
    const uint32_t* out = hw_get_output_framebuffer();
    const uint32_t bg = services().bgcolor;
    EXPECT_EQ(out[0], bg);
    EXPECT_EQ(out[73], bg);
    EXPECT_EQ(out[74], 0xFFAA0000u);
    EXPECT_EQ(out[281 * 500 + 74 + 351], 0xFF00BB00u);
    // Row 281, column 74 + 352 = 426, is just past the frame's right edge and shows the background
    // again, up to column 499.
    EXPECT_EQ(out[281 * 500 + 74 + 352], bg);
    EXPECT_EQ(out[281 * 500 + 499], bg);
}

// Builds a keyboard event for SDL_PushEvent. down follows the type, so a key-up event carries
// false; repeat marks the copies SDL sends while a key is held.
SDL_Event key_event(SDL_EventType type, SDL_Keycode key, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.key = key;
    e.key.down = type == SDL_EVENT_KEY_DOWN;
    e.key.repeat = repeat;
    return e;
}

// Builds a mouse button event; down is true only for a press.
SDL_Event mouse_event(SDL_EventType type, Uint8 button) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
    return e;
}

TEST_F(Presentation, EventsReachInputAndTheHostKeys) {
    start(false);
    SDL_Window* window = present_backend_sdl()->window();
    ASSERT_NE(window, nullptr);
    // Pumping then flushing drops any events left from making the window, so each case sees only
    // its own pushed event.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    // The overlay's state at the start; each F3 press flips it, so the expected state is this
    // value plus the flips so far, mod 2.
    const int overlay = g_hw_perf_overlay;
    const struct {
        SDL_Event event;
        std::vector<std::string> input;  // what reached host input
        int overlay_flips;
        bool fullscreen_flips;
    } cases[] = {
        {key_event(SDL_EVENT_KEY_DOWN, SDLK_A), {"hw_handle_key"}, 0, false},
        {key_event(SDL_EVENT_KEY_DOWN, SDLK_A, true), {"hw_handle_key_repeat"}, 0, false},
        {key_event(SDL_EVENT_KEY_UP, SDLK_A), {"hw_handle_key"}, 0, false},
        {key_event(SDL_EVENT_KEY_DOWN, SDLK_F3), {}, 1, false},
        {key_event(SDL_EVENT_KEY_DOWN, SDLK_F3, true), {}, 0, false},  // held: toggled once
        {key_event(SDL_EVENT_KEY_UP, SDLK_F3), {}, 0, false},
        {key_event(SDL_EVENT_KEY_DOWN, SDLK_F11), {}, 0, true},
        {key_event(SDL_EVENT_KEY_DOWN, SDLK_F11, true), {}, 0, false},
        {key_event(SDL_EVENT_KEY_UP, SDLK_F11), {}, 0, false},
        {mouse_event(SDL_EVENT_MOUSE_BUTTON_DOWN, SDL_BUTTON_LEFT),
         {"hw_set_mouse_left_raw", "apply_bound_input"},
         0,
         false},
        {mouse_event(SDL_EVENT_MOUSE_BUTTON_DOWN, SDL_BUTTON_RIGHT), {}, 0, false},
    };
    int flips = 0;
    for (const auto& c : cases) {
        services().log.clear();
        // Read before the event so the check below can see whether F11 flipped it.
        const bool fullscreen_before = pc_cfg_bool("fullscreen", 0) != 0;
        SDL_Event e = c.event;
        e.common.timestamp = SDL_GetTicksNS();
        ASSERT_TRUE(SDL_PushEvent(&e));
        // One present step takes the pushed event and runs it through the host.
        ASSERT_EQ(hw_present_frame(), 0);
        std::vector<std::string> input;
        // Keeps only the log lines that show host input; other present-step calls are ignored.
        for (const std::string& line : services().log) {
            if (line == "hw_handle_key" || line == "hw_handle_key_repeat" || line == "hw_set_mouse_left_raw" ||
                line == "apply_bound_input") {
                input.push_back(line);
            }
        }
        EXPECT_EQ(input, c.input) << c.event.type;
        flips += c.overlay_flips;
        EXPECT_EQ(g_hw_perf_overlay, (overlay + flips) % 2) << c.event.type;
        // The != works as an exclusive or: the setting must differ from before exactly when the
        // case expects F11 to flip it.
        EXPECT_EQ(pc_cfg_bool("fullscreen", 0) != 0, fullscreen_before != c.fullscreen_flips) << c.event.type;
    }

    // F11 writes the fullscreen setting to the settings file, so a flip left on is persisted back
    // to false.
    if (pc_cfg_bool("fullscreen", 0) != 0) pc_cfg_persist("fullscreen", "false");

    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    // A quit event makes this step return 1 and clear the running mark.
    ASSERT_TRUE(SDL_PushEvent(&quit));
    EXPECT_EQ(hw_present_frame(), 1);
    EXPECT_EQ(hw_present_frame(), 0);  // the running mark was cleared
}

// Fades pixel (10, 10) by the free-camera alpha. At 128 each channel becomes c * 127 / 255,
// rounded down: 0xFF gives 0x7F, 0x80 gives 0x3F, 0x40 gives 0x1F, and alpha becomes 0xFF. At 0
// the pixel, alpha 0x80 included, comes through unchanged.
TEST_F(Presentation, FreeCameraFadeDarkensTheOutput) {
    start(true);
    const struct {
        int alpha;
        uint32_t out;
    } cases[] = {{0, 0x80FF8040u}, {128, 0xFF7F3F1Fu}, {255, 0xFF000000u}};
    for (const auto& c : cases) {
        hw_set_pixel(10, 10, 0x80FF8040u);
        services().freecam_alpha = c.alpha;
        ASSERT_EQ(hw_present_frame(), 0);
        // The output is 352 wide here, so the pixel sits at index 10 * 352 + 10.
        EXPECT_EQ(hw_get_output_framebuffer()[10 * 352 + 10], c.out) << c.alpha;
    }
}

// A paused present counts toward the limit: the third call of either kind returns 1 and clears the
// running mark.
TEST_F(Presentation, FrameLimitThreeStopsOnTheThird) {
    start(true);
    hw_set_frame_limit(3);
    EXPECT_EQ(hw_present_frame(), 0);
    EXPECT_EQ(hw_running, 1);
    EXPECT_EQ(hw_present_paused_frame(), 0);
    EXPECT_EQ(hw_present_frame(), 1);
    EXPECT_EQ(hw_running, 0);
    EXPECT_EQ(g_hw_present_calls, 3u);
}

// The inner call runs during the outer step's render. It returns 0 and is counted in both
// counters, but only the outer step reaches presented.
TEST_F(Presentation, ReentrantPresentIsRefusedAndCounted) {
    start(true);
    int inner = -1;
    services().on_render = [&] { inner = hw_present_frame(); };
    EXPECT_EQ(hw_present_frame(), 0);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(g_hw_present_calls, 2u);
    EXPECT_EQ(g_hw_present_reentrant, 1u);
    EXPECT_EQ(services().presented, 1u);
}

// A headless start brings up no SDL video, audio or gamepad and makes no window, yet it loads the
// palette once and present steps still succeed.
TEST_F(Presentation, HeadlessOpensNothing) {
    start(true);
    EXPECT_EQ(hw_headless(), 1);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMEPAD), 0u);
    EXPECT_EQ(present_backend_sdl()->window(), nullptr);
    EXPECT_EQ(services().palette_loads, 1);
    EXPECT_EQ(hw_present_frame(), 0);
    EXPECT_EQ(present_backend_sdl()->window(), nullptr);
}

// A width applied between two present steps (on the main thread, outside a compose) changes the
// output width at once, but the frame already composed keeps its own until the next compose: a
// reader of the frame takes its rows at that width.
TEST_F(Presentation, TheOutputFrameKeepsTheWidthItWasComposedAt) {
    start(true);
    ASSERT_EQ(hw_present_frame(), 0);
    EXPECT_EQ(hw_output_frame_width(), 352);
    pc_cfg_set("widescreen_mode", "16:9");
    hw_widescreen_refresh();
    EXPECT_EQ(hw_output_width(), 500);
    // The output width has changed, but the frame already composed keeps 352 until the next
    // compose.
    EXPECT_EQ(hw_output_frame_width(), 352);
    ASSERT_EQ(hw_present_frame(), 0);
    EXPECT_EQ(hw_output_frame_width(), 500);
}

// The refresh from a worker thread changes nothing at once; the next present step on the main
// thread applies it.
TEST_F(Presentation, RefreshFromAnotherThreadWaitsForTheNextFrame) {
    start(false);
    pc_cfg_set("widescreen_mode", "16:9");
    std::thread([] { hw_widescreen_refresh(); }).join();
    EXPECT_EQ(hw_output_width(), 352);
    // A refresh asked for during a compose waits too.
    pc_cfg_set("game_speed", "turbo");
    // Asked for during the compose, this speed refresh is applied only in the step after the one
    // running it.
    services().on_render = [] { hw_speed_refresh(); };
    ASSERT_EQ(hw_present_frame(), 0);
    EXPECT_EQ(hw_output_width(), 500);
    EXPECT_EQ(hw_game_speed_percent(), 100);
    services().on_render = nullptr;
    ASSERT_EQ(hw_present_frame(), 0);
    EXPECT_EQ(hw_game_speed_percent(), 120);
    SDL_Window* window = present_backend_sdl()->window();
    SDL_SyncWindow(window);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    // The 16:9 refresh also resized the window to twice 500.
    EXPECT_EQ(w, 1000);
}

// Skipping follows the pacer's display cadence: only at 200 percent and more, or while
// fast-forward is held; a skipped frame is counted but neither rendered nor presented.
TEST_F(Presentation, FrameSkipOnlyAtDoubleSpeedOrFastForward) {
    // skips says whether any of the eight frames is expected to be skipped; game_speed nullptr
    // leaves the setting unset.
    struct Case {
        const char* game_speed;
        bool ffwd;
        bool skips;
    };
    const Case cases[] = {
        {"2", false, true},    {"turbo", false, false}, {"hyper", false, false},
        {nullptr, true, true}, {nullptr, false, false},
    };
    start(false);
    // Pacing must be on here, since skipping follows the pacer's display cadence.
    hw_set_no_pace(0);
    for (const auto& c : cases) {
        pc_cfg_set("game_speed", c.game_speed);
        hw_speed_refresh();
        hw_set_ffwd(c.ffwd ? 1 : 0);
        services().log.clear();
        // Baselines, so only this case's eight frames are compared.
        const uint32_t presented = services().presented, game = services().game;
        constexpr int kFrames = 8;
        for (int i = 0; i < kFrames; ++i) ASSERT_EQ(hw_present_frame(), 0);
        int skipped = 0, rendered = 0;
        for (const std::string& line : services().log) {
            skipped += line == "pc_count_skipped_frame";
            rendered += line == "native_render_frame";
        }
        const std::string label = std::string(c.game_speed ? c.game_speed : "unset") + (c.ffwd ? " ffwd" : "");
        // Each of the eight frames is either skipped or rendered, never both and never neither.
        EXPECT_EQ(skipped + rendered, kFrames) << label;
        EXPECT_EQ(skipped > 0, c.skips) << label;
        EXPECT_GT(rendered, 0) << label;  // the display cadence still comes round
        EXPECT_EQ(services().presented - presented, static_cast<uint32_t>(rendered)) << label;
        // The game advances once per step whether the frame was skipped or not.
        EXPECT_EQ(services().game - game, static_cast<uint32_t>(kFrames)) << label;
    }
    hw_set_ffwd(0);
}

// Each sample moves the average by a thirty-second of the difference. With a sample of 0, 1000
// becomes 1000 - 1000 / 32 = 969; from 0, a sample capped at 10,000,000 us gives 10,000,000 / 32 =
// 312,500.
TEST_F(Presentation, PerfAverageFallsWithoutWrapping) {
    uint32_t average = 1000;
    hw_perf_acc(&average, hw_perf_now_us() + 5000);  // a start in the future counts as 0
    EXPECT_EQ(average, 1000u - 1000u / 32);
    average = 0;
    hw_perf_acc(&average, hw_perf_now_us() - 20000000);  // capped at 10 s
    EXPECT_EQ(average, 10000000u / 32);
}

// pace_to_display and the display's refresh rate, in order through the real pacer: each step's
// period, and the pacing line only when the display period or refreshes per frame changed; its
// advice to set "always" only where the setting is not already that.
TEST_F(Presentation, PaceToDisplayLocksAndTellsOnlyChanges) {
    // The two not-pacing lines differ only in the advice, which is left out when pace_to_display
    // already reads as always.
    const char* const kNotPacing =
        "not pacing to the display; frames are 100% of PAL and land where they land "
        "(pace_to_display=always to hold them to whole refreshes)\n";
    const char* const kNotPacingAlways = "not pacing to the display; frames are 100% of PAL and land where they land\n";
    const struct {
        const char* setting;
        float rate;
        int speed;
        uint64_t period;
        std::string line;
    } steps[] = {
        {"always", 50.0f, 100, 20000000, "pacing to the display: 50.000 Hz, 1 refreshes a frame, 100.0% of PAL\n"},
        {"always", 50.0f, 100, 20000000, ""},
        {"", 60.0f, 100, 16666667, kNotPacing},  // unset: 16.7 percent off, no lock
        {"ALWAYS", 60.0f, 100, 16666667, "pacing to the display: 60.000 Hz, 1 refreshes a frame, 120.0% of PAL\n"},
        {"free", 144.0f, 100, 6944444, "pacing to the display: 144.000 Hz, 3 refreshes a frame, 96.0% of PAL\n"},
        {"OFF", 144.0f, 100, 0, kNotPacing},
        {"TRUE", 0.0f, 100, 0, ""},  // no known rate: still not pacing, nothing new to tell
        {"1", 60.0f, 100, 16666667, "pacing to the display: 60.000 Hz, 1 refreshes a frame, 120.0% of PAL\n"},
        {"false", 60.0f, 100, 0, kNotPacing},
        {"0", 60.0f, 100, 0, ""},
        {"free", 60.0f, 120, 16666667,
         "pacing to the display: 60.000 Hz, 1 refreshes a frame, 120.0% of PAL\n"},  // within ten percent
        {"always", 59.94f, 100, 16683350, "pacing to the display: 59.940 Hz, 1 refreshes a frame, 119.9% of PAL\n"},
        {"always", 0.0f, 100, 0, kNotPacingAlways},  // no known rate: "always" is set already
        {"Always", 50.0f, 100, 20000000, "pacing to the display: 50.000 Hz, 1 refreshes a frame, 100.0% of PAL\n"},
        {"1", 0.0f, 100, 0, kNotPacingAlways},
        {"always", 50.0f, 100, 20000000, "pacing to the display: 50.000 Hz, 1 refreshes a frame, 100.0% of PAL\n"},
        {"free", 0.0f, 100, 0, kNotPacing},
    };
    // The steps depend on each other: a pacing line is told only when the display period or
    // refreshes per frame differ from the last one told. The period is 1e9 / rate in ns, so 50 Hz
    // gives 20,000,000. At 144 Hz, three refreshes make 20.83 ms, which is 96.0 percent of PAL's
    // 20 ms.
    for (const auto& step : steps) {
        pc_cfg_set("pace_to_display", step.setting);
        pc_pace_set_speed_percent(static_cast<uint32_t>(step.speed));
        const uint64_t period = hw_display_pacing(step.setting, step.rate);
        EXPECT_EQ(period, step.period) << step.setting << " " << step.rate;
        // The chosen period is fed to the pacer before telling, since hw_tell_pacing reports what
        // the pacer now holds.
        pc_pace_set_display_refresh(period);
        char buffer[512] = {};
        ASSERT_EQ(tolvercast_log_capture_begin(buffer, sizeof buffer), 1);
        hw_tell_pacing(step.speed);
        tolvercast_log_capture_end();
        EXPECT_EQ(std::string(buffer), step.line) << step.setting << " " << step.rate;
    }
    // Returns the pacer's shared state to no display period, matching off and 100 percent, so
    // later tests in the process do not start paced.
    pc_cfg_set("pace_to_display", nullptr);
    pc_pace_set_display_refresh(0);
    pc_pace_set_display_match_at_any_speed(0);
    pc_pace_set_speed_percent(100);
}

}  // namespace
