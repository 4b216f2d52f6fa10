// How the built program ends on the synthetic disks: a game held or stepped through the control
// channel while its menu is open outlives the frame watchdog and ends at its frame limit; every
// normal end (the frame limit, SIGINT, SIGTERM, SIGHUP, SIGQUIT, the menu's quit) says "stopped" and gives status
// 0, and comes at once with tools reading over the channel, also while they hold the game; a game
// that dies in gameplay ends with status 1 and a line saying so. A log nobody reads any more ends nothing, and a
// lockstep run waiting for its driver hears SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "program/tests/support/program_runner.h"
#include "program/tests/support/readers.h"
#include "testing/child_process.h"

namespace {

using program_test::count_of;
using program_test::curl;
using program_test::driven;
using program_test::json_number;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::ProgramOutcome;
using program_test::ProgramRun;
using program_test::raw_get;
using program_test::reaches;
using program_test::Readers;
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
                      // A signal only asks for the end, which the main thread runs as every other.
                      EndCase{"Sigint", [](const std::string& f) { return run_until(f, 0, SIGINT); }},
                      EndCase{"Sigterm", [](const std::string& f) { return run_until(f, 0, SIGTERM); }},
                      // The terminal closed, and the quit key: ends as SIGTERM's, not the process killed.
                      EndCase{"Sighup", [](const std::string& f) { return run_until(f, 0, SIGHUP); }},
                      EndCase{"Sigquit", [](const std::string& f) { return run_until(f, 0, SIGQUIT); }},
                      EndCase{"MenuQuit", quit_through_the_menu}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// ---- Ends with tools reading ------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

bool menu_open(int port) { return driven(port, "/menu?show=1").body.rfind("{\"menu\":1,", 0) == 0; }

// Opens the pause menu (unless it is open) and puts its cursor on QUIT TO DESKTOP, its fifth row.
::testing::AssertionResult menu_on_quit(int port) {
    if (!menu_open(port)) {
        const Reply opened = driven(port, "/menu");
        if (opened.status != 200) return ::testing::AssertionFailure() << "/menu: " << opened.status << opened.body;
    }
    if (!reaches([&] { return menu_open(port); })) return ::testing::AssertionFailure() << "the menu did not open";
    for (int i = 0; i < 4; ++i) {
        const Reply down = driven(port, "/menu?nav=down");
        if (down.status != 200) return ::testing::AssertionFailure() << "/menu?nav=down: " << down.status << down.body;
    }
    const std::string view = driven(port, "/menu?show=1").body;
    if (view.find("\"cursor\":4,") == std::string::npos || view.find("QUIT TO DESKTOP") == std::string::npos) {
        return ::testing::AssertionFailure() << "the cursor is not on the quit: " << view;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult paused(int port) {
    const Reply reply = driven(port, "/pause");
    if (reply.body == "{\"paused\":true}\n") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "/pause: " << reply.status << " " << reply.body;
}

struct ReadEndCase {
    const char* name;
    int frame_limit;  // 0: none
    // Brings the program to its end and sets `asked` to the moment the end was asked for (for the
    // frame limit, when its line came); a failure says what went wrong.
    std::function<::testing::AssertionResult(LiveProgram&, Clock::time_point& asked)> end;
};

void PrintTo(const ReadEndCase& c, std::ostream* out) { *out << c.name; }

::testing::AssertionResult select_quit(LiveProgram& program, Clock::time_point& asked) {
    const Reply reply = driven(program.port(), "/menu?nav=select", &asked);
    if (reply.status == 200) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "/menu?nav=select: " << reply.status << " " << reply.body;
}

::testing::AssertionResult quit_to_desktop(LiveProgram& program, Clock::time_point& asked) {
    ::testing::AssertionResult ready = menu_on_quit(program.port());
    return ready ? select_quit(program, asked) : ready;
}

// The menu's quit while /pause holds the game: opened before the hold (the hold comes in the paused
// frame) or inside it (the hold came in a game frame).
::testing::AssertionResult quit_in_a_hold(LiveProgram& program, Clock::time_point& asked, bool menu_first) {
    const int port = program.port();
    if (menu_first) {
        ::testing::AssertionResult ready = menu_on_quit(port);
        if (!ready) return ready;
    }
    ::testing::AssertionResult held = paused(port);
    if (!held) return held;
    // Held once a step of one frame has ended in the hold again.
    const size_t steps = count_of(program.log(), "stepped to frame");
    if (driven(port, "/step?frames=1").status != 200 || !program.wait_for_count("stepped to frame", steps + 1)) {
        return ::testing::AssertionFailure() << "no step in the hold";
    }
    if (!menu_first) {
        ::testing::AssertionResult ready = menu_on_quit(port);
        if (!ready) return ready;
    }
    return select_quit(program, asked);
}

::testing::AssertionResult frame_limit(LiveProgram& program, Clock::time_point& asked) {
    const std::string line = "info: test: reached frame limit";
    const std::optional<Clock::time_point> came =
        program.wait_for(line, std::chrono::seconds(60)) ? program.arrival_of(line) : std::nullopt;
    if (!came) return ::testing::AssertionFailure() << "the frame limit never came";
    asked = *came;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sigterm(LiveProgram& program, Clock::time_point& asked) {
    asked = Clock::now();
    program.stop();
    return ::testing::AssertionSuccess();
}

class EndWithReaders : public ::testing::TestWithParam<ReadEndCase> {};

// Eight tools reading over the channel when the program is asked to end: their work waiting for the
// main thread is answered at once, and the program is gone well within a second of the request (a
// reply the main thread never gives would keep it two).
TEST_P(EndWithReaders, EndsAtOnceWithStatusZero) {
    const ReadEndCase& c = GetParam();
    LiveOptions options;
    options.env["TOLVERCAST_NO_PACE"] = "0";  // 50 frames a second: the frame limit comes while they read
    LiveProgram program(kProgram, gameplay_args(), c.frame_limit, nullptr, options);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    Readers readers(port);
    ASSERT_TRUE(readers.reading()) << program.log();

    Clock::time_point asked = Clock::now();
    const ::testing::AssertionResult ended_asked = c.end(program, asked);
    ASSERT_TRUE(ended_asked) << program.log();
    const bool ended = program.ends_within(std::chrono::seconds(20));
    const double took = std::chrono::duration<double>(program.ended_at().value_or(Clock::now()) - asked).count();
    std::printf("%s with 8 readers: the process was gone %.3f s after the request\n", c.name, took);
    if (!ended) program.stop();
    readers.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(ended) << o.log;
    EXPECT_LT(took, 1.0) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(count_of(o.log, "info: app: stopped"), 1u) << o.log;
    EXPECT_EQ(readers.odd(), 0);
    EXPECT_EQ(readers.bare(), 0) << "requests closed without a reply";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndWithReaders,
    ::testing::Values(ReadEndCase{"QuitToDesktop", 0, quit_to_desktop},
                      ReadEndCase{"QuitToDesktopInAHoldFromTheMenu", 0,
                                  [](LiveProgram& p, Clock::time_point& a) { return quit_in_a_hold(p, a, true); }},
                      ReadEndCase{"QuitToDesktopInAHoldFromAGameFrame", 0,
                                  [](LiveProgram& p, Clock::time_point& a) { return quit_in_a_hold(p, a, false); }},
                      ReadEndCase{"FrameLimit", 250, frame_limit}, ReadEndCase{"Sigterm", 0, sigterm}),
    [](const ::testing::TestParamInfo<ReadEndCase>& info) { return std::string(info.param.name); });

// ---- A game that dies ---------------------------------------------------------------------------------

struct DeadGameCase {
    const char* name;
    std::vector<uint8_t> code;  // put where the running frame goes on after its wait
    const char* line;           // the error line that says what stopped
};

void PrintTo(const DeadGameCase& c, std::ostream* out) { *out << c.name; }

class DeadGame : public ::testing::TestWithParam<DeadGameCase> {};

// Gameplay's own code ends its flow: the game is dead, so the program ends with status 1 and an
// error line saying what stopped, never "stopped" and status 0 as a quit would.
TEST_P(DeadGame, EndsWithStatusOneAndSaysWhatStopped) {
    const DeadGameCase& c = GetParam();
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(paused(port));
    std::string parked;
    const uint32_t at = program_test::code_after_frame_wait(port, parked);
    ASSERT_NE(at, 0u) << parked;
    ASSERT_TRUE(program_test::poke_bytes(port, at, c.code));
    ASSERT_EQ(curl(port, "/resume").status, 200);

    const bool ended = program.ends_within(std::chrono::seconds(30));
    if (!ended) program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(ended) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_EQ(count_of(o.log, std::string("\nerror: game: ") + c.line), 1u) << o.log;
    EXPECT_EQ(count_of(o.log, "info: app: stopped"), 0u) << o.log;
    EXPECT_EQ(count_of(o.log, "frame watchdog"), 0u) << o.log;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeadGame,
    ::testing::Values(
        DeadGameCase{"Illegal", {0x4A, 0xFC}, "gameplay stopped on a guest fault at $"},
        // STOP with every interrupt masked: nothing can wake it.
        DeadGameCase{"StopWithInterruptsMasked", {0x4E, 0x72, 0x27, 0x00}, "gameplay stopped on a guest fault at $"},
        // RTS from the main loop, which the gameplay entry runs at its top.
        DeadGameCase{"FlowReturns",
                     {0x4E, 0x75},
                     "gameplay stopped: its flow returned from $577000 with nothing to hand off to"}),
    [](const ::testing::TestParamInfo<DeadGameCase>& info) { return std::string(info.param.name); });

// ---- A log nobody reads -------------------------------------------------------------------------------

// The log's reader quits after the first line (`tolvercast ... 2>&1 | head -1`): every later line meets a pipe
// nobody reads and is dropped. The game goes on: a hold, a step (which logs), /state after it, and SIGTERM's end with
// status 0, its "stopped" line dropped too.
TEST(LogReaderGone, TheGameGoesOnAndEndsWithStatusZero) {
    LiveOptions options;
    options.reader_quits = [](const std::string& log) { return log.find('\n') != std::string::npos; };
    LiveProgram program(kProgram, gameplay_args(), 0, nullptr, options);
    const int port = program.port();
    // Answered, or the program gone.
    const auto answers = [&](const std::string& target) {
        Reply reply;
        reaches([&] {
            reply = curl(port, target);
            return reply.status == 200 || program.ended_at().has_value();
        });
        return reply;
    };
    EXPECT_EQ(answers("/state").status, 200) << "the program is gone";
    EXPECT_EQ(answers("/pause").body, "{\"paused\":true}\n");
    const long long before = json_number(answers("/state").body, "", "frame");
    EXPECT_EQ(curl(port, "/step?frames=1").status, 200);
    EXPECT_TRUE(reaches([&] {
        return program.ended_at().has_value() || json_number(curl(port, "/state").body, "", "frame") == before + 1;
    }));
    EXPECT_EQ(answers("/state").status, 200) << "the program is gone";
    EXPECT_FALSE(program.ended_at().has_value());

    program.stop();
    const bool ended = program.ends_within(std::chrono::seconds(30));
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(o.exited) << "ended by signal " << o.status;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(count_of(o.log, "stepped to frame"), 0u) << "the reader was gone before the step: " << o.log;
}

// ---- A lockstep wait ------------------------------------------------------------------------------------

// The end of a lockstep run whose driver never answers: the hello and the first state line come, then SIGTERM while
// the frame waits for the reply. The end is run as every other, within the bound of an end (1 s is the aim).
TEST(LockstepWait, SigtermEndsItWithStatusZero) {
    // The program's ends are inherited; the test's own stay out of it.
    int to_driver[2], to_program[2];
    ASSERT_EQ(::pipe2(to_driver, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(to_program, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(to_program[0], F_SETFD, 0), 0);
    ASSERT_EQ(::fcntl(to_driver[1], F_SETFD, 0), 0);
    LiveOptions options;
    options.env["TOLVERCAST_LOCKSTEP"] = std::to_string(to_program[0]) + ":" + std::to_string(to_driver[1]);
    LiveProgram program(kProgram, title_args(), 0, nullptr, options);
    ASSERT_TRUE(reaches([&] { return program.pid() != 0; })) << program.log();
    ::close(to_program[0]);
    ::close(to_driver[1]);

    // The hello and the first state line, read as the driver would.
    std::string read;
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (std::count(read.begin(), read.end(), '\n') < 2 && Clock::now() < end) {
        pollfd in{to_driver[0], POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0) continue;
        char chunk[8192];
        const ssize_t n = ::read(to_driver[0], chunk, sizeof chunk);
        if (n <= 0) break;
        read.append(chunk, static_cast<size_t>(n));
    }
    ASSERT_EQ(read.rfind("lockstep hello ", 0), 0u) << read.substr(0, 200) << program.log();
    ASSERT_NE(read.find("\nlockstep frame="), std::string::npos) << read.substr(0, 200) << program.log();
    // The frame stands in its wait for the reply that never comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    const bool ended = program.ends_within(std::chrono::seconds(10));
    const double took = std::chrono::duration<double>(program.ended_at().value_or(Clock::now()) - asked).count();
    std::printf("lockstep wait: gone %.3f s after SIGTERM\n", took);
    if (!ended) program.stop();  // a second signal ends it at once
    const ProgramOutcome o = program.wait_end();
    ::close(to_driver[0]);
    ::close(to_program[1]);
    EXPECT_TRUE(ended) << o.log;
    EXPECT_LT(took, 5.0) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(count_of(o.log, "info: app: stopped"), 1u) << o.log;
}

}  // namespace
