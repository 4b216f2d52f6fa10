// The built program in a window under an Xvfb server of its own (scripts/with-xvfb, which names the
// server's process in XVFB_PID): the server stopped for longer than the frame watchdog's 2 s holds
// the game inside its present, which is the host's wait and no hang, so the game plays on to its
// frame limit; a frame that really hangs in the same window is still ended with status 2.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "testing/child_process.h"

namespace {

using program_test::json_number;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::ProgramOutcome;
using program_test::reaches;
using program_test::state_of;
using Clock = std::chrono::steady_clock;

constexpr const char kWatchdogLine[] = "frame watchdog: the game's own frame never finished";
// Paced at 50 frames a second: time for the start, the stall and the frames after it.
constexpr int kFrameLimit = 400;

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

pid_t display_server() {
    const char* pid = std::getenv("XVFB_PID");
    return pid != nullptr && std::getenv("DISPLAY") != nullptr ? static_cast<pid_t>(std::atoll(pid)) : 0;
}

std::vector<std::string> gameplay_args() {
    const auto& disks = program_test::synthetic_disk_set();
    return {"--level", "1", disks[0], disks[1], disks[2]};
}

LiveOptions windowed() {
    LiveOptions options;
    options.headless = false;
    options.env = {{"SDL_VIDEO_DRIVER", "x11"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"TOLVERCAST_NO_PACE", "0"}};
    return options;
}

long long frame_of(const LiveProgram& program) { return json_number(state_of(program), "", "frame"); }

// The display server stopped for its scope: continued whatever ends the scope.
class StoppedServer {
public:
    explicit StoppedServer(pid_t pid) : pid_(pid), stopped_(::kill(pid, SIGSTOP) == 0) {}
    ~StoppedServer() {
        if (stopped_) ::kill(pid_, SIGCONT);
    }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    bool stopped() const { return stopped_; }

private:
    pid_t pid_;
    bool stopped_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(DisplayStall, AStalledDisplayServerIsNoHang) {
    const pid_t server = display_server();
    if (server <= 0) GTEST_SKIP() << "no display server of our own (run under scripts/with-xvfb)";
    for (const int stall_seconds : {3, 10}) {
        SCOPED_TRACE("a stall of " + std::to_string(stall_seconds) + " s");
        LiveProgram program(TOLVERCAST_PROGRAM, gameplay_args(), kFrameLimit, nullptr, windowed());
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
        ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
        const long long before = frame_of(program);
        ASSERT_LT(before, kFrameLimit - 150) << "the start took the frames the test needs after the stall";
        {
            const StoppedServer stall(server);
            ASSERT_TRUE(stall.stopped());
            std::this_thread::sleep_for(std::chrono::seconds(stall_seconds));
        }
        const auto continued = Clock::now();
        const long long after = frame_of(program);
        // Paced, the game would have played 50 frames a second: held in its present, it played few.
        EXPECT_LT(after - before, stall_seconds * 25LL)
            << "the stall did not hold the game: " << before << " to " << after;
        bool played_on = false;
        reaches([&] {
            played_on = frame_of(program) >= after + 25;
            return played_on || program.ends_within(std::chrono::seconds(0));
        });
        EXPECT_TRUE(played_on) << "no frames after the stall";

        const ProgramOutcome o = program.wait_end();
        std::printf("stall of %d s: status %d, frames %lld to %lld across it, end %.1f s after it\n", stall_seconds,
                    o.status, before, after, seconds_since(continued));
        EXPECT_TRUE(o.exited) << o.log;
        EXPECT_EQ(o.status, 0) << o.log;
        EXPECT_TRUE(has(o.log, "reached frame limit")) << o.log;
        EXPECT_TRUE(has(o.log, "info: app: stopped")) << o.log;
        EXPECT_FALSE(has(o.log, "frame watchdog")) << o.log;
    }
}

// The display server stopped while the game thread stands at a breakpoint, and kept stopped after the game goes on:
// the main thread, which hears the window meanwhile, may wait on the server in its event pump rather than in a
// present, and that wait is the host's too. The game plays on to its frame limit once the server continues.
TEST(DisplayStall, AStallWhileTheGameStandsAtABreakpointIsNoHang) {
    const pid_t server = display_server();
    if (server <= 0) GTEST_SKIP() << "no display server of our own (run under scripts/with-xvfb)";
    LiveProgram program(TOLVERCAST_PROGRAM, gameplay_args(), kFrameLimit, nullptr, windowed());
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    ASSERT_TRUE(program_test::hold(program)) << program.log();
    std::string parked;
    const uint32_t at = program_test::code_after_frame_wait(port, parked);
    ASSERT_NE(at, 0u) << parked;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%06X", at);
    ASSERT_EQ(program_test::curl(port, std::string("/break?at=") + hex).status, 200);
    ASSERT_EQ(program_test::curl(port, "/resume").status, 200);
    ASSERT_TRUE(program.wait_for(std::string("breakpoint $") + hex + " reached")) << program.log();
    const long long before = frame_of(program);
    {
        const StoppedServer stall(server);
        ASSERT_TRUE(stall.stopped());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Cleared and let go while the server stands: the frame goes on, timed again by the watchdog.
        EXPECT_EQ(program_test::curl(port, std::string("/break?clear=") + hex).status, 200);
        EXPECT_EQ(program_test::curl(port, "/resume").status, 200);
        std::this_thread::sleep_for(std::chrono::seconds(4));
    }
    bool played_on = false;
    reaches([&] {
        played_on = frame_of(program) >= before + 25;
        return played_on || program.ends_within(std::chrono::seconds(0));
    });
    EXPECT_TRUE(played_on) << "no frames after the stall";
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_TRUE(has(o.log, "reached frame limit")) << o.log;
    EXPECT_FALSE(has(o.log, "frame watchdog")) << o.log;
}

// BRA.S to itself in the running frame's code: the frame never finishes, outside any present.
TEST(DisplayStall, AHungFrameInAWindowStillEndsWithStatus2) {
    if (display_server() <= 0) GTEST_SKIP() << "no display server of our own (run under scripts/with-xvfb)";
    LiveProgram program(TOLVERCAST_PROGRAM, gameplay_args(), 0, nullptr, windowed());
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    const std::string poked = program_test::poke_frame_code(program.port(), {0x60, 0xFE});
    ASSERT_EQ(poked, "") << program.log();
    const auto resumed = Clock::now();
    ASSERT_TRUE(program.ends_within(std::chrono::seconds(90))) << program.log();
    const ProgramOutcome o = program.wait_end();
    std::printf("hung frame: status %d, %.1f s after the resume\n", o.status, seconds_since(resumed));
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 2) << o.log;
    EXPECT_TRUE(has(o.log, std::string("error: signal: ") + kWatchdogLine)) << o.log;
}

}  // namespace
