// The control channel end to end: the built program on the synthetic disks with --http, driven
// with curl as a tool would: steps, presses, a breakpoint stop and its ring, the memory routes'
// bounds, a savestate through the routes, the guard's refusals, and workers hammering the routes
// while the game runs up to its frame limit and shuts down.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <functional>

#include "frame/bringup.h"
#include "frame/frame_loop.h"
#include "host/presentation.h"
#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/program_runner.h"
#include "savestate/savestate.h"
#include "testing/child_process.h"
#include "testing/free_port.h"

namespace {

using program_test::ProgramOutcome;
using program_test::ProgramRun;
using program_test::run_program;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;

const std::array<std::string, 4>& disks() {
    static test_support::TempDir folder;
    static const std::array<std::string, 4> paths = build_synthetic_disks(folder.path());
    return paths;
}

using program_test::curl;
using program_test::LiveProgram;
using program_test::Reply;

std::vector<std::string> gameplay_args() { return {"--level", "3", disks()[0], disks()[1], disks()[2]}; }

// The pc of the newest instruction /trace lists, once the ring holds one.
std::string newest_traced_pc(int port) {
    const std::regex last_pc("([0-9A-F]{6}) [0-9A-F]{4}\n$");
    std::smatch found;
    for (int i = 0; i < 50; ++i) {
        const std::string text = curl(port, "/trace").body;
        if (std::regex_search(text, found, last_pc)) return found[1].str();
    }
    return {};
}

// A breakpoint stop on the game thread: while it holds, the breakpoint table and the ring are
// read and changed from the channel (the stopped thread is parked), and the routes that run on
// the main thread are answered too, not refused as busy; after the resume the game runs on.
// The thread sanitizer's build runs this case as well.
TEST(ControlChannel, RoutesAreServedWhileTheGameIsStoppedAtABreakpoint) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    const std::string pc = newest_traced_pc(port);
    ASSERT_FALSE(pc.empty()) << program.log();
    ASSERT_EQ(curl(port, "/break?at=" + pc).status, 200);
    ASSERT_TRUE(program.wait_for("breakpoint $" + pc + " reached at pc $" + pc)) << program.log();
    ASSERT_TRUE(program.wait_for(", owner 0; holding")) << "stopped in the game thread's flow\n" << program.log();

    const Reply ring = curl(port, "/trace");
    EXPECT_EQ(std::count(ring.body.begin(), ring.body.end(), '$'), 256) << ring.body;
    const Reply more = curl(port, "/break?at=7FFF00");
    EXPECT_EQ(more.body, "{\"ok\":true,\"at\":\"7FFF00\",\"set\":2,\"capacity\":64}\n");
    EXPECT_EQ(curl(port, "/breaks")
                  .body.rfind("{\"breakpoints\":[\"" + pc + "\",\"7FFF00\"],\"capacity\":64,\"paused\":1,", 0),
              0u);
    EXPECT_EQ(curl(port, "/break?clear=7FFF00").status, 200);
    const Reply key = curl(port, "/key?name=p");
    EXPECT_EQ(key.status, 200) << key.body;
    EXPECT_EQ(key.body, "{\"ok\":true,\"key\":\"p\"}\n");
    const Reply shown = curl(port, "/menu?show=1");
    EXPECT_EQ(shown.status, 200) << shown.body;
    EXPECT_EQ(curl(port, "/break?clear=" + pc).status, 200);

    // Resumed and held again after two frames: the game went on from the stop.
    EXPECT_EQ(curl(port, "/step?frames=2").status, 200);
    EXPECT_TRUE(program.wait_for("stepped to frame")) << program.log();
    EXPECT_EQ(curl(port, "/resume").status, 200);
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_EQ(o.log.find("ThreadSanitizer"), std::string::npos) << o.log;
}

// The other cases read guest and CPU state the game thread writes without a lock, as tools do:
// the thread sanitizer's build (control_hammer_test) runs only the case above and the hammer.
#if !defined(CONTROL_HAMMER_ONLY)

// The frame numbers of the "stepped to frame N; holding" lines, in order.
std::vector<unsigned> stepped_frames(const std::string& log) {
    std::vector<unsigned> frames;
    const std::regex line("stepped to frame ([0-9]+); holding");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        frames.push_back(static_cast<unsigned>(std::stoul((*it)[1].str())));
    }
    return frames;
}

// The quick-load file in the program's folder, made by a child running the same libraries.
void make_quick_save(const std::string& folder) {
    std::filesystem::create_directories(folder + "/logs");
    const std::string file = folder + "/logs/savestate.bin";
    const auto made = test_support::run_in_child([&] {
        setenv("TOLVERCAST_CONFIG", (folder + "/first.json").c_str(), 1);
        setenv("TOLVERCAST_NO_PACE", "1", 1);
        hw_request_headless();
        const char* p[3] = {disks()[0].c_str(), disks()[1].c_str(), disks()[2].c_str()};
        if (pc_init_to_gameplay(p, 3, 3) != 0) return 10;
        for (int i = 0; i < 5; ++i) {
            if (pc_step() != 0) return 11;
        }
        const int saved = pc_savestate(file.c_str());
        pc_fini();
        return saved == 0 ? 0 : 13;
    });
    ASSERT_TRUE(made.exited && made.status == 0) << made.status << "\n" << made.err;
}

TEST(ControlChannel, StepsPressesBreakpointsMemoryAndSavestate) {
    LiveProgram program(kProgram, gameplay_args(), 0, make_quick_save);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on http://127.0.0.1:" + std::to_string(port) + "/")) << program.log();

    // A headless run's frames count for the frame rate as shown ones do.
    const std::regex fps_member("\"fps\":([0-9]+),");
    int fps = 0;
    for (int i = 0; i < 100 && fps == 0; ++i) {
        std::smatch found;
        const std::string state = curl(port, "/state").body;
        if (std::regex_search(state, found, fps_member)) fps = std::stoi(found[1].str());
        if (fps == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(fps, 0);

    // Steps: held, then exactly the asked frames further on.
    EXPECT_EQ(curl(port, "/pause").body, "{\"paused\":true}\n");
    EXPECT_EQ(curl(port, "/step?frames=3").body, "{\"ok\":true,\"stepping\":3}\n");
    ASSERT_TRUE(program.wait_for("stepped to frame")) << program.log();
    EXPECT_EQ(curl(port, "/step?frames=5").body, "{\"ok\":true,\"stepping\":5}\n");
    std::vector<unsigned> frames;
    for (int i = 0; i < 300 && frames.size() < 2; ++i) {
        frames = stepped_frames(program.log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(frames.size(), 2u) << program.log();
    EXPECT_EQ(frames[1] - frames[0], 5u);

    // Presses and keys, while held and running.
    EXPECT_EQ(curl(port, "/press?fire=1&frames=3").body, "{\"ok\":true,\"frames\":3}\n");
    EXPECT_TRUE(program.wait_for("press for 3 frame(s)"));
    const Reply none = curl(port, "/press");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, "need at least one button\n");
    EXPECT_EQ(curl(port, "/resume").body, "{\"paused\":false}\n");
    EXPECT_EQ(curl(port, "/key?name=space").body, "{\"ok\":true,\"key\":\"space\"}\n");
    EXPECT_EQ(curl(port, "/key?name=SPACE").status, 404);
    EXPECT_EQ(curl(port, "/hold").status, 200);

    // Memory bounds.
    EXPECT_EQ(curl(port, "/poke?addr=7FFFF0&val=1A5").body, "{\"ok\":true,\"addr\":\"7FFFF0\",\"val\":\"A5\"}\n");
    const Reply tail = curl(port, "/mem?addr=7FFFF0&len=100");
    EXPECT_EQ(tail.status, 200);
    EXPECT_EQ(tail.body.rfind("{\"addr\":\"7FFFF0\",\"len\":16,\"hex\":\"A5", 0), 0u) << tail.body;
    EXPECT_EQ(curl(port, "/mem?addr=800000").body, "addr OOB\n");
    EXPECT_EQ(curl(port, "/mem?addr=100000010").body, "addr does not fit\n");
    EXPECT_EQ(curl(port, "/poke?addr=800000&val=1").status, 400);
    EXPECT_EQ(curl(port, "/poke?addr=100000000&val=1").body, "addr does not fit\n");

    // A breakpoint at an instruction the game runs every frame: the stop, its ring and registers.
    const Reply trace = curl(port, "/trace");
    ASSERT_EQ(trace.status, 200) << program.log();
    const std::string pc = newest_traced_pc(port);
    ASSERT_FALSE(pc.empty()) << trace.body;
    const Reply set = curl(port, "/break?at=" + pc);
    EXPECT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.body, "{\"ok\":true,\"at\":\"" + pc + "\",\"set\":1,\"capacity\":64}\n");
    ASSERT_TRUE(program.wait_for("breakpoint $" + pc + " reached at pc $" + pc)) << program.log();
    const Reply ring = curl(port, "/trace");
    EXPECT_EQ(ring.status, 200);
    // The last 256 instructions before the stop, oldest first; the one at the breakpoint has not run.
    EXPECT_EQ(std::count(ring.body.begin(), ring.body.end(), '$'), 256) << ring.body;
    EXPECT_TRUE(std::regex_match(ring.body, std::regex("(\\$[0-9A-F]{6} [0-9A-F]{4} )*\\$[0-9A-F]{6} [0-9A-F]{4}\n")))
        << ring.body;
    EXPECT_EQ(curl(port, "/cpu").body.rfind("{\"pc\":\"" + pc + "\"", 0), 0u);
    EXPECT_EQ(curl(port, "/break?clear=all").body, "{\"ok\":true,\"cleared\":\"all\"}\n");
    EXPECT_EQ(curl(port, "/resume").body, "{\"paused\":false}\n");

    // Still running: the channel still answers and the game goes on.
    EXPECT_EQ(curl(port, "/nowhere").body, "no such route\n");

    // A savestate through the routes: the quick-load of the file a first run saved (parked at a
    // resume point) resumes the game there; in steady play a quick-save is allowed, and its file
    // loads and resumes in turn.
    EXPECT_EQ(curl(port, "/load").body, "load queued\n");
    const std::string resumed = "[pc] loadstate <- logs/savestate.bin (gameplay_active=1 overlay=0 at_resume=1)";
    EXPECT_TRUE(program.wait_for(resumed)) << program.log();
    // /state looks while the game runs: between frames the game is saveable.
    bool saveable = false;
    for (int i = 0; i < 100 && !saveable; ++i)
        saveable = curl(port, "/state").body.find("\"saveable\":1,") != std::string::npos;
    EXPECT_TRUE(saveable);
    EXPECT_EQ(curl(port, "/save").body, "save queued\n");
    EXPECT_TRUE(program.wait_for("[pc] savestate -> logs/savestate.bin (gameplay_active=1 overlay=0)"))
        << program.log();
    EXPECT_EQ(curl(port, "/load").body, "load queued\n");
    EXPECT_TRUE(program.wait_for_count(resumed, 2)) << program.log();
    EXPECT_EQ(program.log().find("WARNING"), std::string::npos) << program.log();

    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
}

struct GuardCase {
    const char* name;
    std::string headers;
    int status;
};

TEST(ControlChannel, RequestsFromOtherSitesAndHostsAreRefused) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    const std::string p = std::to_string(port);
    const std::vector<GuardCase> cases = {
        {"curl as it is", "", 200},
        {"localhost", "-H 'Host: localhost:" + p + "'", 200},
        {"the page itself", "-H 'Origin: http://127.0.0.1:" + p + "' -H 'Sec-Fetch-Site: same-origin'", 200},
        {"typed into the address bar", "-H 'Sec-Fetch-Site: none'", 200},
        {"rebound name", "-H 'Host: attacker.example:" + p + "'", 403},
        {"no port", "-H 'Host: 127.0.0.1'", 403},
        {"no host", "-H 'Host:'", 403},
        {"other origin", "-H 'Origin: http://attacker.example'", 403},
        {"opaque origin", "-H 'Origin: null'", 403},
        {"cross-site fetch", "-H 'Sec-Fetch-Site: cross-site'", 403},
        {"same-site fetch", "-H 'Sec-Fetch-Site: same-site'", 403},
    };
    for (const GuardCase& c : cases) {
        const Reply reply = curl(port, "/pause", c.headers);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    }
    program.stop();
    program.wait_end();
}

#endif  // !CONTROL_HAMMER_ONLY

// Eight workers on the routes while the game runs to its frame limit: the program ends by itself
// with status 0, the server stopped before the runtime went.
TEST(ControlChannel, WorkersHammerTheRoutesWhileTheGameRunsAndStops) {
#if defined(__SANITIZE_THREAD__)
    constexpr int kFrames = 300;  // the sanitizer's build runs the game many times slower
#else
    constexpr int kFrames = 3000;
#endif
    LiveProgram program(kProgram, gameplay_args(), kFrames);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    // The routes whose shared state is synchronised: the input script, the latches, the work
    // queued for the main thread, and the breakpoint table and instruction ring, which the game
    // runs on (breakpoints where it never goes). The readers of guest memory and CPU state (/mem,
    // /poke, /cpu, /recent) peek at what the game thread writes without a lock, as tools do; they
    // join in outside the thread sanitizer's build.
    std::vector<std::string> targets = {"/press?fire=1&frames=1",
                                        "/hold?l=1",
                                        "/hold?ffwd=0",
                                        "/key?name=p",
                                        "/menu?show=1",
                                        "/pickup",
                                        "/update?error=offline",
                                        "/nowhere",
                                        "/break?at=7FFF00",
                                        "/trace",
                                        "/breaks",
                                        "/break?clear=7FFF00",
                                        "/break?at=7FFF10",
                                        "/break?clear=all"};
#if !defined(__SANITIZE_THREAD__)
    for (const char* t : {"/mem?addr=1000&len=64", "/poke?addr=7FFF00&val=1", "/cpu", "/recent"}) {
        targets.push_back(t);
    }
#endif
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            for (size_t i = static_cast<size_t>(w); !done; ++i) {
                const Reply reply = curl(port, targets[i % targets.size()]);
                // 404 and 409: no such route, a breakpoint already set or already cleared.
                if (reply.status == 200 || reply.status == 404 || reply.status == 409) {
                    ++answered;
                } else if (reply.status != 0 && reply.status != 503) {
                    ++failed;
                }
            }
        });
    }
    const ProgramOutcome o = program.wait_end();
    done = true;
    for (std::thread& t : workers) t.join();
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_NE(o.log.find("info: app: stopped"), std::string::npos) << o.log;
    EXPECT_EQ(o.log.find("ThreadSanitizer"), std::string::npos) << o.log;
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

#if !defined(CONTROL_HAMMER_ONLY)
// The pause menu's quit chosen through the channel: the program exits on the main thread after
// the worker has answered, the exit stops the server first (the port closes), and the process
// ends by itself with status 0 while its game thread still waits for its turn.
TEST(ControlChannel, QuitThroughTheMenuStopsTheServer) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    const Reply opened = curl(port, "/menu");
    EXPECT_EQ(opened.status, 200) << opened.body;
    Reply shown;
    for (int i = 0; i < 100; ++i) {
        shown = curl(port, "/menu?show=1");
        if (shown.body.rfind("{\"menu\":1,", 0) == 0) break;
    }
    ASSERT_EQ(shown.body.rfind("{\"menu\":1,", 0), 0u) << shown.body;
    EXPECT_NE(shown.body.find("QUIT TO DESKTOP"), std::string::npos) << shown.body;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(curl(port, "/menu?nav=down").status, 200);
    const Reply quit = curl(port, "/menu?nav=select");
    EXPECT_EQ(quit.status, 200) << quit.body;
    ASSERT_TRUE(program.wait_for("deferred menu action 4")) << program.log();
    int status = 200;
    for (int i = 0; i < 100 && status != 0; ++i) {
        status = curl(port, "/pause").status;  // 0: nothing listens any more
        if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 0);
    const bool ended = program.ends_within(std::chrono::seconds(20));
    EXPECT_TRUE(ended) << "the quit did not end the process\n" << program.log();
    if (!ended) program.stop();
    const ProgramOutcome outcome = program.wait_end();
    if (ended) {
        EXPECT_TRUE(outcome.exited) << program.log();
        EXPECT_EQ(outcome.status, 0) << program.log();
    }
}

#endif  // !CONTROL_HAMMER_ONLY

}  // namespace
