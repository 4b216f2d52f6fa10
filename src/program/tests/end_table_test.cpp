// Every end of the built program in every state the game can stand in, with eight tools reading over the control
// channel: the window closed as a window manager closes it (under an Xvfb server of its own), QUIT TO DESKTOP,
// the frame limit, SIGTERM and SIGINT (and SIGHUP, the terminal closed, and SIGQUIT, which end as they do), each while
// the game runs, while /pause holds it and while it stands at a breakpoint (of the game thread's own code, and of the
// music handler the main thread runs). Each ends within a bound, with status 0 and one "stopped", and every reader's
// request is answered (200 or 503), none closed without a reply. The frame limit counts presented frames, and none is
// presented at a breakpoint: there it has no row. Rows with a player file's write pending on a slow disk (fsync 3 s)
// check that the channel stops first: no reply comes later than a moment after the end was asked for, though the
// process waits for the write. A game that dies with a write pending stays status 1 whatever signal comes; runs without
// a channel never say they have one.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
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

#include "program/tests/support/window_manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using program_test::count_of;
using program_test::curl;
using program_test::driven;
using program_test::json_number;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::ProgramOutcome;
using program_test::reaches;
using program_test::Readers;
using program_test::state_of;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;
// The bound on an end: the hold's 5 ms turn, a frame, the channel's stop and SDL's own shut-down of the window and
// the sound, on a loaded machine. An end a hold never hears takes for ever; work left waiting for the main thread
// takes two seconds.
constexpr double kEndBound = 1.5;
// The last reply after the end was asked for, with a write of 3 s pending: the channel stops before the write is
// waited for. 0.5 s is the aim; the bound leaves room for a loaded two-core machine, and a channel left up while
// the write drains answers for 3 s.
constexpr double kLastReplyBound = 1.0;
constexpr const char kSlowFsyncMs[] = "3000";

enum class End { window_close, quit_to_desktop, frame_limit, sigterm, sigint, sighup, sigquit };
enum class State { running, pause_hold, game_thread_stop, main_thread_stop };

struct Row {
    const char* name;
    End end;
    State state;
    bool write_pending = false;  // a profile write on a slow disk when the end is asked for
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool windowed(End end) { return end == End::window_close; }

// The frame limit's rows set one far enough for the start and the state; the others none.
constexpr int kFrameLimit = 400;

LiveOptions options_for(const Row& row) {
    LiveOptions options;
    options.headless = !windowed(row.end);
    options.env = {{"TOLVERCAST_NO_PACE", "0"}, {"SDL_AUDIO_DRIVER", "dummy"}};
    if (windowed(row.end)) options.env["SDL_VIDEO_DRIVER"] = "x11";
    if (row.write_pending) {
        options.env["LD_PRELOAD"] = SLOW_FSYNC_LIBRARY;
        options.env["SLOW_FSYNC_MS"] = kSlowFsyncMs;
        options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    }
    return options;
}

std::vector<std::string> level_one() {
    const auto& disks = program_test::synthetic_disk_set();
    return {"--level", "1", disks[0], disks[1], disks[2]};
}

::testing::AssertionResult failed(const std::string& what) { return ::testing::AssertionFailure() << what; }

enum class Write { profile, setting };

// GAME SPEED stepped once from the pause menu, which is closed again.
bool change_game_speed(int port) {
    if (curl(port, "/menu").status != 200) return false;
    if (!reaches([&] { return curl(port, "/menu?show=1").body.rfind("{\"menu\":1,", 0) == 0; })) return false;
    for (const char* step : {"down", "select", "down", "select"}) {
        if (curl(port, std::string("/menu?nav=") + step).status != 200) return false;
    }
    return curl(port, "/menu").status == 200;
}

// A write of a player's file that stands in its fsync: the level completed (the profile) or a setting changed in
// the menu, and the write's temporary there.
::testing::AssertionResult write_pending(LiveProgram& program, Write what) {
    if (what == Write::profile && driven(program.port(), "/complete").status != 200) return failed("/complete refused");
    if (what == Write::setting && !change_game_speed(program.port())) return failed("GAME SPEED did not change");
    const bool writing = reaches([&] {
        for (const auto& entry : fs::directory_iterator(fs::path(program.file("profile.json")).parent_path()))
            if (entry.path().filename().native().find(".kestov-partial-") != std::string::npos) return true;
        return false;
    });
    return writing ? ::testing::AssertionSuccess() : failed("the write never began");
}

// The hex address in the first match of `pattern` in the body; empty when none.
std::string hex_in(const std::string& body, const std::string& pattern) {
    std::smatch found;
    return std::regex_search(body, found, std::regex(pattern)) ? found[1].str() : std::string();
}

::testing::AssertionResult stop_at(LiveProgram& program, const std::string& at, const char* owner) {
    if (curl(program.port(), "/break?at=" + at).status != 200) return failed("/break?at=" + at + " refused");
    if (curl(program.port(), "/resume").status != 200) return failed("no /resume");
    if (!program.wait_for("breakpoint $" + at + " reached") || !program.wait_for(owner)) {
        return failed("no stop at $" + at);
    }
    return ::testing::AssertionSuccess();
}

// Brings the game into the row's state.
::testing::AssertionResult enter(LiveProgram& program, State state) {
    const int port = program.port();
    switch (state) {
    case State::running: return ::testing::AssertionSuccess();
    case State::pause_hold:
        return program_test::hold(program) ? ::testing::AssertionSuccess() : failed("no hold after /pause");
    case State::game_thread_stop: {
        if (!program_test::hold(program)) return failed("no hold after /pause");
        std::string parked;
        const uint32_t at = program_test::code_after_frame_wait(port, parked);
        if (at == 0) return failed("the game thread is in none of the frame waits: " + parked);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%06X", at);
        return stop_at(program, hex, ", owner 0; holding");
    }
    case State::main_thread_stop: {
        // The level-6 (music) handler, which the main thread's audio frame calls.
        if (!program_test::hold(program)) return failed("no hold after /pause");
        const std::string handler = hex_in(curl(port, "/mem?addr=78&len=4").body, "\"hex\":\"00([0-9A-F]{6})\"");
        if (handler.empty() || handler == "000000") return failed("no music handler");
        return stop_at(program, handler, ", owner 6; holding");
    }
    }
    return failed("no such state");
}

// Asks for the row's end, beside the readers; `asked` is when (for the frame limit, when its line came).
::testing::AssertionResult ask_end(LiveProgram& program, const Row& row, Clock::time_point& asked) {
    const int port = program.port();
    switch (row.end) {
    case End::window_close:
        asked = Clock::now();
        return program_test::ask_windows_to_close() ? ::testing::AssertionSuccess()
                                                    : failed("no window takes WM_DELETE_WINDOW");
    case End::quit_to_desktop: {
        // QUIT TO DESKTOP is the pause page's fifth row; the menu's steps are served in every state. A step the
        // main thread did not take in time (503) is sent again.
        if (driven(port, "/menu").status != 200) return failed("/menu refused");
        std::string view;
        for (int i = 0; i < 20; ++i) {
            view = driven(port, "/menu?show=1").body;
            if (view.find("\"cursor\":4,") != std::string::npos) break;
            driven(port, "/menu?nav=down");
        }
        if (view.find("\"cursor\":4,") == std::string::npos) return failed("the cursor is not on the quit: " + view);
        const program_test::Reply reply = driven(port, "/menu?nav=select", &asked);
        return reply.status == 200 ? ::testing::AssertionSuccess() : failed("the quit's select: " + reply.body);
    }
    case End::frame_limit: {
        if (row.state == State::pause_hold) {
            // Stepped so that the hold comes back on the frame before the limit: the frame the limit ends on is one
            // the hold would stand in.
            const long long presented = json_number(driven(port, "/state").body, "", "frame");
            const long long steps = kFrameLimit - presented - 1;
            if (steps < 1) return failed("the start took the frames the row needs");
            if (driven(port, "/step?frames=" + std::to_string(steps)).status != 200) return failed("no /step");
        }
        const std::string line = "info: test: reached frame limit";
        if (!program.wait_for(line, std::chrono::seconds(60))) return failed("the frame limit never came");
        asked = program.arrival_of(line).value_or(Clock::now());
        return ::testing::AssertionSuccess();
    }
    case End::sigterm:
    case End::sigint:
    case End::sighup:
    case End::sigquit: {
        const int signal_number = row.end == End::sigterm  ? SIGTERM
                                  : row.end == End::sigint ? SIGINT
                                  : row.end == End::sighup ? SIGHUP
                                                           : SIGQUIT;
        asked = Clock::now();
        return ::kill(program.pid(), signal_number) == 0 ? ::testing::AssertionSuccess() : failed("no signal sent");
    }
    }
    return failed("no such end");
}

class EndTable : public ::testing::TestWithParam<Row> {};

TEST_P(EndTable, EndsInTimeWithStatusZeroAndEveryRequestAnswered) {
    const Row& row = GetParam();
    if (windowed(row.end) && std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under with-xvfb)";
    LiveProgram program(kProgram, level_one(), row.end == End::frame_limit ? kFrameLimit : 0, nullptr,
                        options_for(row));
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    // The frame limit does not wait: there the readers read before the write is asked for, late enough that the
    // limit comes while it stands in its fsync.
    std::unique_ptr<Readers> early;
    if (row.write_pending && row.end == End::frame_limit) {
        early = std::make_unique<Readers>(program.port());
        ASSERT_TRUE(early->reading()) << program.log();
        ASSERT_TRUE(reaches([&] {
            return json_number(driven(program.port(), "/state").body, "", "frame") >= kFrameLimit - 150;
        })) << program.log();
    }
    if (row.write_pending) {
        ASSERT_TRUE(write_pending(program, Write::profile)) << program.log();
    }
    ASSERT_TRUE(enter(program, row.state)) << program.log();
    std::unique_ptr<Readers> late = early ? nullptr : std::make_unique<Readers>(program.port());
    Readers& readers = early ? *early : *late;
    ASSERT_TRUE(readers.reading()) << program.log();

    Clock::time_point asked = Clock::now();
    ASSERT_TRUE(ask_end(program, row, asked)) << program.log();
    const bool ended = program.ends_within(std::chrono::seconds(30));
    const double took = seconds(program.ended_at().value_or(Clock::now()) - asked);
    if (!ended) program.stop();
    readers.stop();
    const double last_reply = seconds(readers.last_reply() - asked);
    const ProgramOutcome o = program.wait_end();
    std::printf(
        "%s: gone %.3f s after the request, the last reply %.3f s after it, %d request(s) closed without a "
        "reply\n",
        row.name, took, last_reply, readers.bare());
    EXPECT_TRUE(ended) << o.log;
    EXPECT_TRUE(o.exited) << "ended by signal " << o.status << "\n" << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(count_of(o.log, "info: app: stopped"), 1u) << o.log;
    EXPECT_EQ(count_of(o.log, "frame watchdog"), 0u) << o.log;
    EXPECT_EQ(readers.odd(), 0) << "replies other than 200 and 503";
    EXPECT_EQ(readers.bare(), 0) << "requests closed without a reply";
    if (row.write_pending) {
        // The write asked for before the end lands; the channel was gone long before it did.
        EXPECT_EQ(test_support::read_text(program.file("profile.json")), "{\n  \"completed\": [1]\n}\n") << o.log;
        EXPECT_LT(last_reply, kLastReplyBound) << o.log;
        for (const auto& entry : fs::directory_iterator(fs::path(program.file("profile.json")).parent_path()))
            EXPECT_EQ(entry.path().filename().native().find(".kestov-partial-"), std::string::npos) << entry.path();
    } else {
        EXPECT_LT(took, kEndBound) << o.log;
    }
    if (row.end == End::frame_limit && row.state == State::pause_hold) {
        EXPECT_EQ(count_of(o.log, "reached frame limit " + std::to_string(kFrameLimit)), 1u) << o.log;
    }
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(WindowClose, EndTable,
                         ::testing::Values(Row{"Running", End::window_close, State::running},
                                           Row{"PauseHold", End::window_close, State::pause_hold},
                                           Row{"GameThreadStop", End::window_close, State::game_thread_stop},
                                           Row{"MainThreadStop", End::window_close, State::main_thread_stop},
                                           Row{"PauseHoldWritePending", End::window_close, State::pause_hold, true}),
                         row_name);
INSTANTIATE_TEST_SUITE_P(QuitToDesktop, EndTable,
                         ::testing::Values(Row{"Running", End::quit_to_desktop, State::running},
                                           Row{"PauseHold", End::quit_to_desktop, State::pause_hold},
                                           Row{"GameThreadStop", End::quit_to_desktop, State::game_thread_stop},
                                           Row{"MainThreadStop", End::quit_to_desktop, State::main_thread_stop},
                                           Row{"PauseHoldWritePending", End::quit_to_desktop, State::pause_hold, true}),
                         row_name);
INSTANTIATE_TEST_SUITE_P(FrameLimit, EndTable,
                         ::testing::Values(Row{"Running", End::frame_limit, State::running},
                                           Row{"PauseHold", End::frame_limit, State::pause_hold},
                                           Row{"RunningWritePending", End::frame_limit, State::running, true}),
                         row_name);
INSTANTIATE_TEST_SUITE_P(Sigterm, EndTable,
                         ::testing::Values(Row{"Running", End::sigterm, State::running},
                                           Row{"PauseHold", End::sigterm, State::pause_hold},
                                           Row{"GameThreadStop", End::sigterm, State::game_thread_stop},
                                           Row{"MainThreadStop", End::sigterm, State::main_thread_stop},
                                           Row{"RunningWritePending", End::sigterm, State::running, true},
                                           Row{"PauseHoldWritePending", End::sigterm, State::pause_hold, true}),
                         row_name);
INSTANTIATE_TEST_SUITE_P(
    Sigint, EndTable,
    ::testing::Values(Row{"Running", End::sigint, State::running}, Row{"PauseHold", End::sigint, State::pause_hold},
                      Row{"GameThreadStop", End::sigint, State::game_thread_stop},
                      Row{"MainThreadStop", End::sigint, State::main_thread_stop},
                      Row{"GameThreadStopWritePending", End::sigint, State::game_thread_stop, true}),
    row_name);
// The terminal closed (SIGHUP) and the quit key (SIGQUIT) end as SIGTERM does: the write pending lands.
INSTANTIATE_TEST_SUITE_P(Sighup, EndTable,
                         ::testing::Values(Row{"Running", End::sighup, State::running},
                                           Row{"PauseHold", End::sighup, State::pause_hold},
                                           Row{"RunningWritePending", End::sighup, State::running, true},
                                           Row{"PauseHoldWritePending", End::sighup, State::pause_hold, true}),
                         row_name);
INSTANTIATE_TEST_SUITE_P(Sigquit, EndTable,
                         ::testing::Values(Row{"Running", End::sigquit, State::running},
                                           Row{"RunningWritePending", End::sigquit, State::running, true}),
                         row_name);

// ---- The end asked for again while the files drain -------------------------------------------------------

// The window closed with the profile's write hanging in its fsync: the end waits for it, and a second close or a
// stop signal ends the program at once, with the level named as not saved and the status decided (0).
TEST(WindowCloseTwice, ASecondRequestDuringTheDrainEndsAtOnce) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under with-xvfb)";
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "then SIGTERM" : "then a second close");
        LiveOptions options = options_for(Row{"", End::window_close, State::running, true});
        options.env["SLOW_FSYNC_MS"] = "120000";
        LiveProgram program(kProgram, level_one(), 0, nullptr, options);
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
        ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
        ASSERT_TRUE(write_pending(program, Write::profile)) << program.log();
        ASSERT_TRUE(program_test::ask_windows_to_close()) << program.log();
        EXPECT_FALSE(program.ends_within(std::chrono::seconds(2))) << "the first close waits for the write";
        const auto again = Clock::now();
        if (signal) {
            ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        } else {
            ASSERT_TRUE(program_test::ask_windows_to_close()) << program.log();
        }
        const bool ended = program.ends_within(std::chrono::seconds(10));
        const double took = seconds(program.ended_at().value_or(Clock::now()) - again);
        if (!ended) program.stop();
        const ProgramOutcome o = program.wait_end();
        std::printf("a hung write, the window closed, %s: gone %.3f s after it\n",
                    signal ? "then SIGTERM" : "then closed again", took);
        EXPECT_TRUE(ended) << o.log;
        EXPECT_TRUE(o.exited && o.status == 0) << o.status << o.log;
        EXPECT_EQ(count_of(o.log, "error: app: not saved: profile.json (level 1)"), 1u) << o.log;
    }
}

// ---- A game that dies with a write pending ------------------------------------------------------------

struct DeathRow {
    const char* name;
    // The write pending is the profile's, of a level completed just before; else a setting's, at level 1.
    bool after_completed_level;
    std::vector<int> signals;  // sent once the game has died, while the write drains
};

void PrintTo(const DeathRow& row, std::ostream* out) { *out << row.name; }

class DeadGameThenSignal : public ::testing::TestWithParam<DeathRow> {};

// ILLEGAL where the running frame goes on, with the profile's write standing in a 3 s fsync: the game is dead, and
// the signals that come while the write drains change nothing of that (a second one ends the process at once, with
// the dead game's status).
TEST_P(DeadGameThenSignal, StaysStatusOneAndNeverSaysStopped) {
    const DeathRow& row = GetParam();
    LiveOptions options = options_for(Row{row.name, End::sigterm, State::running, true});
    LiveProgram program(kProgram, level_one(), 0, nullptr, options);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    ASSERT_TRUE(write_pending(program, row.after_completed_level ? Write::profile : Write::setting)) << program.log();
    const int level = row.after_completed_level ? 2 : 1;
    ASSERT_TRUE(program_test::in_gameplay_at(program, level)) << program.log();
    ASSERT_EQ(program_test::poke_frame_code(program.port(), {0x4A, 0xFC}), "") << program.log();
    // How the line names the fault is the fault report's business; here only that gameplay stopped.
    ASSERT_TRUE(program.wait_for("error: game: gameplay stopped")) << program.log();
    for (const int signal_number : row.signals) {
        ::kill(program.pid(), signal_number);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(program.ends_within(std::chrono::seconds(30))) << program.log();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_EQ(count_of(o.log, "info: app: stopped"), 0u) << o.log;
    EXPECT_EQ(count_of(o.log, "error: game: gameplay stopped"), 1u) << o.log;
}

INSTANTIATE_TEST_SUITE_P(Deaths, DeadGameThenSignal,
                         ::testing::Values(DeathRow{"Sigterm", false, {SIGTERM}}, DeathRow{"Sigint", false, {SIGINT}},
                                           DeathRow{"SigtermThenSigint", false, {SIGTERM, SIGINT}},
                                           DeathRow{"Sighup", false, {SIGHUP}},
                                           DeathRow{"SigquitThenSighup", false, {SIGQUIT, SIGHUP}},
                                           DeathRow{"AfterACompletedLevelSigterm", true, {SIGTERM}}),
                         [](const ::testing::TestParamInfo<DeathRow>& info) { return std::string(info.param.name); });

// ---- Runs without a channel ------------------------------------------------------------------------------

struct NoChannelRow {
    const char* name;
    std::vector<std::string> args;  // after the disks
    std::map<std::string, std::string> env;
};

void PrintTo(const NoChannelRow& row, std::ostream* out) { *out << row.name; }

class WithoutAChannel : public ::testing::TestWithParam<NoChannelRow> {
protected:
    test_support::TempDir folder_;
};

// A port of 0 or below, or none at all, keeps the channel off: no line says it is on, whatever port.
TEST_P(WithoutAChannel, NeverSaysTheChannelIsOn) {
    const NoChannelRow& row = GetParam();
    const auto& disks = program_test::synthetic_disk_set();
    std::vector<std::string> args = {"--headless", disks[0], disks[1], disks[2]};
    args.insert(args.end(), row.args.begin(), row.args.end());
    program_test::ProgramRun run = program_test::isolated_run(folder_.path(), args, 30);
    for (const auto& [name, value] : row.env) {
        run.env[name] = value;
        std::erase(run.unset, name);
    }
    const ProgramOutcome o = program_test::run_program(kProgram, run);
    ASSERT_FALSE(o.timed_out) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(count_of(o.log, "control channel on"), 0u) << o.log;
    EXPECT_EQ(count_of(o.log, "info: app: stopped"), 1u) << o.log;
}

INSTANTIATE_TEST_SUITE_P(Settings, WithoutAChannel,
                         ::testing::Values(NoChannelRow{"Unset", {}, {}},
                                           NoChannelRow{"PortZeroOnTheCommandLine", {"--http", "0"}, {}},
                                           NoChannelRow{"PortZeroInTheEnvironment", {}, {{"TOLVERCAST_HTTP", "0"}}},
                                           NoChannelRow{"NegativeInTheEnvironment", {}, {{"TOLVERCAST_HTTP", "-5"}}}),
                         [](const ::testing::TestParamInfo<NoChannelRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
