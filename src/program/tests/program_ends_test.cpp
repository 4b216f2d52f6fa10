// How the built program ends on the synthetic disks: a game held or stepped through the control
// channel while its menu is open outlives the frame watchdog and ends at its frame limit, and
// every normal end (the frame limit, SIGINT, SIGTERM, the menu's quit) says "stopped" and gives
// status 0.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "program/tests/support/program_runner.h"
#include "testing/child_process.h"

namespace {

using program_test::count_of;
using program_test::curl;
using program_test::json_number;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::ProgramOutcome;
using program_test::ProgramRun;
using program_test::reaches;
using program_test::Reply;
using program_test::run_program;
using program_test::state_of;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;

const std::array<std::string, 4>& disks() { return program_test::synthetic_disk_set(); }

std::vector<std::string> gameplay_args() { return {"--level", "3", disks()[0], disks()[1], disks()[2]}; }
std::vector<std::string> title_args() { return {disks()[0], disks()[1], disks()[2]}; }

bool menu_shown(int port) { return curl(port, "/menu?show=1").body.rfind("{\"menu\":1,", 0) == 0; }

// ---- A paused game and the frame watchdog ---------------------------------------------------------

// Paced at 50 frames a second, the limit comes some 20 seconds after the start: long after the
// hold below and the five seconds the program must outlive it by.
constexpr int kPausedFrameLimit = 1000;

struct PausedCase {
    const char* name;
    bool title;  // the title's options instead of gameplay's pause menu
    // What the control channel does while the menu is open; false when a step of it failed.
    std::function<bool(LiveProgram&)> hold;
};

void PrintTo(const PausedCase& c, std::ostream* out) { *out << c.name; }

bool pause_and_resume(LiveProgram& program) {
    const int port = program.port();
    if (curl(port, "/pause").body != "{\"paused\":true}\n") return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return curl(port, "/resume").status == 200;
}

bool step_and_resume(LiveProgram& program) {
    const int port = program.port();
    if (curl(port, "/step?frames=2").status != 200) return false;
    if (!program.wait_for("stepped to frame")) return false;
    return curl(port, "/resume").status == 200;
}

// A breakpoint at the level-6 (music) handler, which the audio frame calls while the menu is open:
// the main thread stops there and holds until the breakpoint is cleared and the game resumed.
bool break_in_the_music_handler_and_resume(LiveProgram& program) {
    const int port = program.port();
    std::smatch found;
    const std::regex vector_hex("\"hex\":\"00([0-9A-F]{6})\"");
    std::string handler;
    if (!reaches([&] {
            const std::string body = curl(port, "/mem?addr=78&len=4").body;
            if (!std::regex_search(body, found, vector_hex) || found[1].str() == "000000") return false;
            handler = found[1].str();
            return true;
        })) {
        return false;
    }
    if (curl(port, "/break?at=" + handler).status != 200) return false;
    if (!program.wait_for("breakpoint $" + handler + " reached at pc $" + handler)) return false;
    if (!program.wait_for(", owner 6; holding")) return false;
    if (curl(port, "/break?clear=" + handler).status != 200) return false;
    return curl(port, "/resume").status == 200;
}

class PausedGame : public ::testing::TestWithParam<PausedCase> {};

// A hold of the control channel (a pause, a step, a breakpoint) while the game shows a paused
// frame: no frame of the game runs, so the watchdog must not be left running after the hold.
TEST_P(PausedGame, OutlivesTheWatchdogAndEndsAtTheFrameLimit) {
    const PausedCase& c = GetParam();
    LiveOptions options;
    options.env["TOLVERCAST_NO_PACE"] = "0";
    LiveProgram program(kProgram, c.title ? title_args() : gameplay_args(), kPausedFrameLimit, nullptr, options);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    if (c.title) {
        ASSERT_TRUE(reaches([&] { return json_number(state_of(program), "ui", "main_menu") == 1; })) << program.log();
        ASSERT_EQ(curl(port, "/key?name=escape").status, 200);
    } else {
        ASSERT_EQ(curl(port, "/menu").status, 200);
    }
    ASSERT_TRUE(reaches([&] { return menu_shown(port); })) << program.log();
    ASSERT_TRUE(c.hold(program)) << program.log();

    EXPECT_FALSE(program.ends_within(std::chrono::seconds(5))) << "ended within 5 s of the hold\n" << program.log();
    EXPECT_TRUE(menu_shown(port)) << program.log();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(count_of(o.log, "frame watchdog"), 0u) << o.log;
    EXPECT_EQ(count_of(o.log, "info: test: reached frame limit " + std::to_string(kPausedFrameLimit)), 1u) << o.log;
    EXPECT_EQ(count_of(o.log, "info: app: stopped"), 1u) << o.log;
}

INSTANTIATE_TEST_SUITE_P(Holds, PausedGame,
                         ::testing::Values(PausedCase{"PauseMenuPauseResume", false, pause_and_resume},
                                           PausedCase{"PauseMenuStep", false, step_and_resume},
                                           PausedCase{"PauseMenuMusicHandlerBreakpoint", false,
                                                      break_in_the_music_handler_and_resume},
                                           PausedCase{"TitleOptionsPauseResume", true, pause_and_resume}),
                         [](const ::testing::TestParamInfo<PausedCase>& info) { return std::string(info.param.name); });

// ---- Normal ends ------------------------------------------------------------------------------------

struct EndCase {
    const char* name;
    // Runs the program to its end in the folder and returns how it ended.
    std::function<ProgramOutcome(const std::string& folder)> run;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

// Headless; with a signal paced and without a frame limit, so that the program is still running
// when the signal comes, once the game thread's flow has started.
ProgramOutcome run_until(const std::string& folder, int frame_limit, int signal_number) {
    std::vector<std::string> args = title_args();
    args.push_back("--headless");
    ProgramRun r = program_test::isolated_run(folder, args, frame_limit);
    r.deadline = std::chrono::milliseconds(30000);
    if (frame_limit == 0) {
        r.env.erase("TOLVERCAST_LIMIT");
        r.unset.push_back("TOLVERCAST_LIMIT");
    }
    bool sent = false;
    if (signal_number != 0) {
        r.env["TOLVERCAST_NO_PACE"] = "0";
        r.on_output = [&](pid_t pid, const std::string& log) {
            if (!sent && log.find("[pc] disk boot: game-thread flow") != std::string::npos) {
                sent = true;
                ::kill(pid, signal_number);
            }
        };
    }
    ProgramOutcome o = run_program(kProgram, r);
    if (signal_number != 0 && !sent) o.log += "\n(the signal was never sent)";
    return o;
}

ProgramOutcome quit_through_the_menu(const std::string&) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ProgramOutcome failed;
    if (!program.wait_for("control channel on") || curl(port, "/menu").status != 200 ||
        !reaches([&] { return menu_shown(port); })) {
        failed.log = program.log() + "\n(the menu did not open)";
        return failed;
    }
    // QUIT TO DESKTOP is the pause page's fifth row.
    for (int i = 0; i < 4; ++i) curl(port, "/menu?nav=down");
    curl(port, "/menu?nav=select");
    if (!program.ends_within(std::chrono::seconds(30))) {
        program.stop();
        failed = program.wait_end();
        failed.log += "\n(the quit did not end the process)";
        failed.exited = false;
        return failed;
    }
    return program.wait_end();
}

class NormalEnd : public ::testing::TestWithParam<EndCase> {
protected:
    test_support::TempDir folder_;
};

TEST_P(NormalEnd, SaysStoppedOnceWithStatusZero) {
    const ProgramOutcome o = GetParam().run(folder_.path());
    ASSERT_FALSE(o.timed_out) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(count_of(o.log, "info: app: stopped\n"), 1u) << o.log;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, NormalEnd,
    ::testing::Values(EndCase{"FrameLimit", [](const std::string& f) { return run_until(f, 20, 0); }},
                      // The signals end the process at once, from their handler: the line is its own.
                      EndCase{"Sigint", [](const std::string& f) { return run_until(f, 0, SIGINT); }},
                      EndCase{"Sigterm", [](const std::string& f) { return run_until(f, 0, SIGTERM); }},
                      EndCase{"MenuQuit", quit_through_the_menu}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
