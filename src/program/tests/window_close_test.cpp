// The built program's window closed (under an Xvfb server of its own, the close asked for as a window manager
// asks: WM_DELETE_WINDOW) while eight tools read over the control channel: the program ends with status 0 and
// "stopped" at once, their work waiting for the main thread answered at once. The bound leaves room for SDL's own
// shut-down of the window and the sound on a loaded machine; work left waiting for the main thread would take two
// seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "program/tests/support/readers.h"
#include "testing/child_process.h"

#include "program/tests/support/window_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::ProgramOutcome;
using program_test::Readers;

TEST(WindowClose, EndsAtOnceWithReadersAndStatusZero) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under scripts/with-xvfb)";
    test_support::TempDir disk_folder;
    const auto disks = build_synthetic_disks(disk_folder.path());
    LiveOptions options;
    options.headless = false;
    options.env = {{"SDL_VIDEO_DRIVER", "x11"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"TOLVERCAST_NO_PACE", "0"}};
    LiveProgram program(TOLVERCAST_PROGRAM, {"--level", "1", disks[0], disks[1], disks[2]}, 0, nullptr, options);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    Readers readers(program.port());
    ASSERT_TRUE(readers.reading()) << program.log();

    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(program_test::ask_windows_to_close()) << "no window takes WM_DELETE_WINDOW\n" << program.log();
    const bool ended = program.ends_within(std::chrono::seconds(20));
    const double took = std::chrono::duration<double>(program.ended_at().value_or(Clock::now()) - asked).count();
    std::printf("window close with 8 readers: the process was gone %.3f s after the request\n", took);
    if (!ended) program.stop();
    readers.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(ended) << o.log;
    EXPECT_LT(took, 1.5) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(program_test::count_of(o.log, "info: app: stopped"), 1u) << o.log;
    EXPECT_EQ(readers.odd(), 0);
    EXPECT_EQ(readers.bare(), 0) << "requests closed without a reply";
}

}  // namespace
