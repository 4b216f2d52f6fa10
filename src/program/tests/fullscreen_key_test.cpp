// The built program's window under an Xvfb server of its own (scripts/with-xvfb, a 1280x800 screen and no window
// manager), keys sent through the XTEST extension as a keyboard would: F11 while every fsync is 3 s late (the
// frames go on while the setting is written, no watchdog ends the program, and the settings file holds the setting
// once the write ends); F11 twice on a display that grants no fullscreen (the file and the GRAPHICS page say OFF);
// and the widest output's window inside the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "testing/child_process.h"

// After every other header: Xlib's macros (None, True, Bool) would clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using program_test::json_number;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::reaches;
using program_test::state_of;

// A press and release of F11 with the pointer over the middle of the screen, where the window opens: with no window
// manager the key goes to the window under the pointer.
bool press_f11() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
    if (ok) {
        const Screen* screen = DefaultScreenOfDisplay(display);
        XTestFakeMotionEvent(display, -1, screen->width / 2, screen->height / 2, 0);
        const KeyCode key = XKeysymToKeycode(display, XK_F11);
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return ok;
}

TEST(FullscreenKey, ASlowDiskDelaysTheSettingNeverTheFrames) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under scripts/with-xvfb)";
    test_support::TempDir disk_folder;
    const auto disks = build_synthetic_disks(disk_folder.path());
    LiveOptions options;
    options.headless = false;
    options.env = {
        {"LD_PRELOAD", SLOW_FSYNC_LIBRARY}, {"SLOW_FSYNC_MS", "3000"},     {"ASAN_OPTIONS", "verify_asan_link_order=0"},
        {"SDL_VIDEO_DRIVER", "x11"},        {"SDL_AUDIO_DRIVER", "dummy"}, {"TOLVERCAST_NO_PACE", "0"}};
    std::string settings;
    LiveProgram program(
        TOLVERCAST_PROGRAM, {"--level", "1", disks[0], disks[1], disks[2]}, 0,
        [&](const std::string& folder) { settings = folder + "/tolvercast.json"; }, options);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    ASSERT_EQ(program_test::curl(program.port(), "/pacing?reset=1").status, 200);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(press_f11());
    bool advanced_while_writing = false;
    const long long frame_at_press = json_number(state_of(program), "", "frame");
    ASSERT_TRUE(reaches([&] {
        // Once seen, kept: a later poll that fails to read the frame does not undo it.
        advanced_while_writing =
            advanced_while_writing ||
            (!fs::exists(settings) && json_number(state_of(program), "", "frame") >= frame_at_press + 25);
        return fs::exists(settings) &&
               test_support::read_text(settings).find("\"fullscreen\": true") != std::string::npos;
    })) << program.log().substr(0, 4000);
    const double written_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_TRUE(advanced_while_writing) << "25 frames ran before the slow write ended";
    const std::string pacing = program_test::curl(program.port(), "/pacing").body;
    const long long longest = json_number(pacing, "", "longest_ns");
    std::printf(
        "fsync 3 s: the F11 setting was written %.2f s after the key; longest frame interval over it %.1f ms "
        "(%lld frames measured)\n",
        written_after, static_cast<double>(longest) / 1e6, json_number(pacing, "", "frames"));
    EXPECT_LT(longest, 2000000000LL) << "within the watchdog's 2 s";
    program.stop();
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
    EXPECT_EQ(outcome.log.find("frame watchdog"), std::string::npos) << outcome.log.substr(0, 4000);
}

LiveOptions windowed() {
    LiveOptions options;
    options.headless = false;
    options.env = {{"SDL_VIDEO_DRIVER", "x11"}, {"SDL_AUDIO_DRIVER", "dummy"}};
    return options;
}

bool holds(const std::string& path, const std::string& text) {
    return fs::exists(path) && test_support::read_text(path).find(text) != std::string::npos;
}

// Each press flips the setting: on a display that never shows the window fullscreen, the second press writes false
// (deciding from the window would write true again), and the options menu's GRAPHICS page, which the next start's
// window follows too, reads OFF.
TEST(FullscreenKey, TwoPressesOnADisplayThatRefusesFullscreenLeaveItOff) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under scripts/with-xvfb)";
    test_support::TempDir disk_folder;
    const auto disks = build_synthetic_disks(disk_folder.path());
    std::string settings;
    LiveProgram program(
        TOLVERCAST_PROGRAM, {"--level", "1", disks[0], disks[1], disks[2]}, 0,
        [&](const std::string& folder) { settings = folder + "/tolvercast.json"; }, windowed());
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    ASSERT_TRUE(press_f11());
    ASSERT_TRUE(reaches([&] { return holds(settings, "\"fullscreen\": true"); })) << program.log().substr(0, 4000);
    ASSERT_TRUE(press_f11());
    ASSERT_TRUE(reaches([&] { return holds(settings, "\"fullscreen\": false"); }))
        << test_support::read_text(settings) << program.log().substr(0, 4000);
    // PAUSED, then OPTIONS (its second row), then GRAPHICS (the first row of OPTIONS).
    ASSERT_EQ(program_test::curl(program.port(), "/menu").status, 200);
    ASSERT_EQ(program_test::curl(program.port(), "/menu?nav=down").status, 200);
    ASSERT_EQ(program_test::curl(program.port(), "/menu?nav=select").status, 200);
    const std::string graphics = program_test::curl(program.port(), "/menu?nav=select").body;
    EXPECT_NE(graphics.find("{\"label\":\"FULLSCREEN\",\"value\":\"OFF\""), std::string::npos) << graphics;
    program.stop();
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
    EXPECT_NE(test_support::read_text(settings).find("\"fullscreen\": false"), std::string::npos);
}

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// The program's window as the X server has it (no window manager: a child of the root window), once mapped.
std::optional<Geometry> program_window() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    std::optional<Geometry> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes a{};
            if (XFetchName(display, children[i], &name) != 0 && name != nullptr &&
                std::string(name).find("Tolvercast") != std::string::npos &&
                XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable) {
                found = Geometry{a.x, a.y, a.width, a.height};
            }
            if (name != nullptr) XFree(name);
        }
        if (children != nullptr) XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

// The widest output (960 pixels) opens at the largest whole scale that fits the screen, wholly inside it.
TEST(FullscreenKey, TheWidestOutputsWindowLiesInsideTheScreen) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under scripts/with-xvfb)";
    test_support::TempDir disk_folder;
    const auto disks = build_synthetic_disks(disk_folder.path());
    LiveOptions options = windowed();
    options.env["TOLVERCAST_WIDESCREEN"] = "960";
    LiveProgram program(TOLVERCAST_PROGRAM, {"--level", "1", disks[0], disks[1], disks[2]}, 0, nullptr, options);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    std::optional<Geometry> window;
    ASSERT_TRUE(reaches([&] { return (window = program_window()).has_value(); })) << program.log().substr(0, 4000);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int screen_w = DisplayWidth(display, DefaultScreen(display));
    const int screen_h = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
    std::printf("%dx%d screen: the 960-pixel output's window is %dx%d at %d,%d\n", screen_w, screen_h, window->w,
                window->h, window->x, window->y);
    EXPECT_GE(window->x, 0);
    EXPECT_GE(window->y, 0);
    EXPECT_LE(window->x + window->w, screen_w);
    EXPECT_LE(window->y + window->h, screen_h);
    ASSERT_EQ(window->h % 282, 0) << window->h;
    const int scale = window->h / 282;
    EXPECT_EQ(window->w, 960 * scale);
    EXPECT_TRUE(960 * (scale + 1) > screen_w || 282 * (scale + 1) > screen_h) << "the next scale would fit";
    program.stop();
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
}

}  // namespace
