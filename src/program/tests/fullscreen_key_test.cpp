// F11 pressed in the built program's window (under an Xvfb server of its own, the key sent through the XTEST
// extension as a keyboard would) while every fsync is 3 s late: the frames go on while the setting is written, no
// watchdog ends the program, and the settings file holds the setting once the write ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace
