// The control channel end to end: the built program on the synthetic disks with --http, driven
// with curl as a tool would: steps, presses, a breakpoint stop and its ring, the memory routes'
// bounds, a savestate through the routes and a poke's order with a load, the guard's refusals,
// the readers answered in every hold and whole beside a save and a load, and workers hammering the
// routes while the game runs up to its frame limit and shuts down.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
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
#include "native/profile.h"
#include "native/title_menu.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "program/tests/support/program_runner.h"
#include "savestate/savestate.h"
#include "testing/child_process.h"
#include "testing/free_port.h"

namespace {

using program_test::guest_byte;

using program_test::ProgramOutcome;
using program_test::ProgramRun;
using program_test::run_program;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;

const std::array<std::string, 4>& disks() { return program_test::synthetic_disk_set(); }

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

// The readers and a poke while the game is held: each answered from the main thread (a 503 would
// say nothing served its queue), /cpu with the pc the game is held at when one is given.
void expect_readers_answered(int port, const std::string& pc) {
    const Reply state = curl(port, "/state");
    EXPECT_EQ(state.status, 200) << state.body;
    EXPECT_EQ(state.body.rfind("{\"frame\":", 0), 0u) << state.body;
    const Reply cpu = curl(port, "/cpu");
    EXPECT_EQ(cpu.status, 200) << cpu.body;
    if (!pc.empty()) {
        EXPECT_EQ(cpu.body.rfind("{\"pc\":\"" + pc + "\"", 0), 0u) << cpu.body;
    }
    EXPECT_EQ(curl(port, "/poke?addr=7FFF30&val=7E").status, 200);
    EXPECT_EQ(curl(port, "/mem?addr=7FFF30&len=1").body, "{\"addr\":\"7FFF30\",\"len\":1,\"hex\":\"7E\"}\n");
    const Reply ppm = curl(port, "/fb.ppm");
    EXPECT_EQ(ppm.status, 200);
    EXPECT_EQ(ppm.body.size(), 15u + 352 * 282 * 3);
    const Reply bin = curl(port, "/fb.bin");
    EXPECT_EQ(bin.status, 200);
    EXPECT_EQ(bin.body.size(), 352u * 282 * 4);
}

// Every way the game is held keeps the readers answered: the channel's /pause, the pause menu, a
// breakpoint stop in the game thread's flow (the main thread waits for it), and one in the music
// handler, which the main thread runs itself in the middle of its frame step.
TEST(ControlChannel, ReadersAreAnsweredInEveryHold) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    {
        SCOPED_TRACE("held by /pause");
        ASSERT_EQ(curl(port, "/pause").status, 200);
        expect_readers_answered(port, "");
        ASSERT_EQ(curl(port, "/resume").status, 200);
    }
    {
        SCOPED_TRACE("the pause menu open");
        ASSERT_EQ(curl(port, "/menu").body.rfind("{\"menu\":1,", 0), 0u);
        expect_readers_answered(port, "");
        ASSERT_EQ(curl(port, "/menu?nav=back").status, 200);
    }
    {
        SCOPED_TRACE("stopped in the game thread's flow");
        const std::string pc = newest_traced_pc(port);
        ASSERT_FALSE(pc.empty()) << program.log();
        ASSERT_EQ(curl(port, "/break?at=" + pc).status, 200);
        ASSERT_TRUE(program.wait_for(", owner 0; holding")) << program.log();
        expect_readers_answered(port, pc);
        EXPECT_EQ(curl(port, "/break?clear=all").status, 200);
        EXPECT_EQ(curl(port, "/resume").status, 200);
    }
    {
        SCOPED_TRACE("stopped in the music handler on the main thread");
        const std::string vector = curl(port, "/mem?addr=78&len=4").body;
        const size_t at = vector.find("\"hex\":\"00");
        ASSERT_NE(at, std::string::npos) << vector;
        const std::string handler = vector.substr(at + 9, 6);
        ASSERT_NE(handler, "000000") << "the synthetic gameplay plays its tone from a level-6 handler";
        ASSERT_EQ(curl(port, "/break?at=" + handler).status, 200);
        ASSERT_TRUE(program.wait_for(", owner 6; holding")) << program.log();
        expect_readers_answered(port, handler);
        EXPECT_EQ(curl(port, "/break?clear=all").status, 200);
        EXPECT_EQ(curl(port, "/resume").status, 200);
    }
    EXPECT_EQ(curl(port, "/state").status, 200);
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(o.log.find("ThreadSanitizer"), std::string::npos) << o.log;
}

// /cpu alone, polled by two tools while the game runs: every reply is whole, and the registers are
// read between frames, never while the game thread runs the guest; the thread sanitizer's build
// reports a race otherwise. Alone, since the locks other routes share with the game's threads
// order them and hide such a race from the sanitizer.
TEST(ControlChannel, CpuPolledBesideTheRunningGameIsReadBetweenFrames) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    const std::regex cpu(
        "\\{\"pc\":\"[0-9A-F]{6}\",\"sr\":\"[0-9A-F]{4}\",\"d\":\\[(\"[0-9A-F]{8}\",){7}\"[0-9A-F]{8}\"\\],"
        "\"a\":\\[(\"[0-9A-F]{8}\",){7}\"[0-9A-F]{8}\"\\]\\}\n");
    std::atomic<int> whole{0};
    std::atomic<int> other{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    std::vector<std::thread> tools;
    for (int t = 0; t < 2; ++t) {
        tools.emplace_back([&] {
            while (std::chrono::steady_clock::now() < until) {
                const Reply reply = curl(port, "/cpu");
                // 503: no frame ended for two seconds, a slow build's frame.
                if (reply.status == 200 && std::regex_match(reply.body, cpu)) {
                    ++whole;
                } else if (reply.status != 503) {
                    ++other;
                }
            }
        });
    }
    for (std::thread& t : tools) t.join();
    EXPECT_GT(whole.load(), 0);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(curl(port, "/state").status, 200) << "the game lives on\n" << program.log();
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(o.log.find("ThreadSanitizer"), std::string::npos) << o.log;
}

// The thread sanitizer's build (control_hammer_test), many times slower, runs only the cases
// that put the channel's threads against the game's: the stops and holds above, the hammer and the
// readers.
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
    EXPECT_EQ(curl(port, "/poke?addr=7FFFF0&val=1A5").status, 400) << "a value is a byte, never cut to one";
    EXPECT_EQ(curl(port, "/poke?addr=7FFFF0&val=A5").body, "{\"ok\":true,\"addr\":\"7FFFF0\",\"val\":\"A5\"}\n");
    EXPECT_EQ(curl(port, "/mem?addr=7FFFF0&len=100").status, 400) << "a count past the end is never cut";
    const Reply tail = curl(port, "/mem?addr=7FFFF0&len=16");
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

// Held by the channel: the key, then three frames stepped, so the frame loop has served whatever
// the key asked for and the toast it shows is still up. False when the frames did not pass.
bool key_and_step(LiveProgram& program, const std::string& key) {
    const int port = program.port();
    const size_t steps = stepped_frames(program.log()).size();
    if (curl(port, "/key?" + key).status != 200 || curl(port, "/step?frames=3").status != 200) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (stepped_frames(program.log()).size() > steps) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A tool's keys go where the keyboard's go. With WASD bound, S and D held move the player and
// neither quick-save nor quick-load: the frame loop shows no toast and the quick-save file stays
// as it was. With nothing bound, the same S is a quick-save (a toast either way: refused in the
// synthetic gameplay, whose frame wait is not a resume point, or saved) and D loads the file.
TEST(ControlChannel, FixedKeysBoundToActionsNeitherSaveNorLoad) {
    const std::string wasd =
        "{\"bind_left\": \"A\", \"bind_right\": \"D\", \"bind_up\": \"W\", \"bind_down\": \"S\"}\n";
    for (const bool bound : {true, false}) {
        SCOPED_TRACE(bound ? "WASD" : "unbound");
        std::string quick_save;
        std::string planted;
        LiveProgram program(kProgram, gameplay_args(), 0, [&](const std::string& folder) {
            make_quick_save(folder);
            test_support::write_text(folder + "/tolvercast.json", bound ? wasd : "{}\n");
            quick_save = folder + "/logs/savestate.bin";
            planted = test_support::read_text(quick_save);
        });
        const int port = program.port();
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
        ASSERT_FALSE(planted.empty());
        ASSERT_EQ(curl(port, "/pause").status, 200);
        ASSERT_TRUE(key_and_step(program, "name=s&down=1")) << program.log();
        // A save's toast comes once the writer thread has the file on disk, which a busy disk delays.
        std::string state = curl(port, "/state").body;
        const auto toast_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!bound && state.find("\"toast\":1") == std::string::npos &&
               std::chrono::steady_clock::now() < toast_by) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            state = curl(port, "/state").body;
        }
        EXPECT_NE(state.find(bound ? "\"toast\":0" : "\"toast\":1"), std::string::npos) << state;
        ASSERT_EQ(curl(port, "/key?name=s&down=0").status, 200);

        if (bound) {
            ASSERT_TRUE(key_and_step(program, "name=d&down=1")) << program.log();
            EXPECT_NE(curl(port, "/state").body.find("\"toast\":0"), std::string::npos);
        } else {
            // The load ends the synthetic gameplay's flow, and with it the run.
            EXPECT_EQ(curl(port, "/key?name=d&down=1").status, 200);
            EXPECT_EQ(curl(port, "/step?frames=3").status, 200);
            EXPECT_TRUE(program.wait_for("loadstate <- logs/savestate.bin")) << program.log();
        }
        program.stop();
        const ProgramOutcome o = program.wait_end();
        EXPECT_EQ(o.log.find("[pc] loadstate") != std::string::npos, !bound) << o.log;
        if (bound) {
            EXPECT_EQ(o.log.find("[pc] savestate"), std::string::npos) << o.log;
            EXPECT_TRUE(test_support::read_text(quick_save) == planted) << "the quick-save file changed";
        }
    }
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
        {"the page as referer", "-H 'Referer: http://127.0.0.1:" + p + "/'", 200},
        {"other referer", "-H 'Referer: http://evil.example'", 403},
        {"host name in capitals", "-H 'Host: LOCALHOST:" + p + "'", 200},
        {"host name in capitals, other port", "-H 'Host: LOCALHOST:1" + p + "'", 403},
    };
    for (const GuardCase& c : cases) {
        const Reply reply = curl(port, "/pause", c.headers);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    }
    program.stop();
    program.wait_end();
}

// Numbers that do not parse whole, and a page of another origin named only by its Referer: each
// refused with 400 or 403, and the game held by /pause shows nothing changed: guest memory, held
// buttons, steps, breakpoints.
TEST(ControlChannel, BadNumbersAndOtherReferersChangeNothing) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_EQ(curl(port, "/pause").status, 200);
    ASSERT_EQ(curl(port, "/poke?addr=7FFF00&val=5A").status, 200);
    const std::string at_zero = guest_byte(port, "0");
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"/poke?addr=oops&val=12", "addr is not a hexadecimal number\n"},
        {"/poke?addr=7FFF00&val=1x", "val is not a hexadecimal number\n"},
        {"/poke?addr=7FFF00&val=", "need addr&val\n"},
        {"/mem?addr=zz", "addr is not a hexadecimal number\n"},
        {"/mem?addr=0&len=12x", "len is not a decimal number\n"},
        {"/step?frames=abc", "frames is not a decimal number\n"},
        {"/press?fire=1&frames=3x", "frames is not a decimal number\n"},
        {"/hold?u=yes", "u is not a decimal number\n"},
        {"/key?name=p&down=x", "down is not a decimal number\n"},
        {"/break?at=zz", "at is not a hexadecimal number\n"},
        {"/break?clear=12x", "clear is not a hexadecimal number\n"},
        {"/pickup?extend=5px", "extend is not a decimal number\n"},
    };
    for (const auto& [target, text] : bad) {
        const Reply reply = curl(port, target);
        EXPECT_EQ(reply.status, 400) << target;
        EXPECT_EQ(reply.body, text) << target;
    }
    const Reply referred = curl(port, "/poke?addr=7FFF00&val=12", "-H 'Referer: http://evil.example'");
    EXPECT_EQ(referred.status, 403) << referred.body;

    EXPECT_EQ(guest_byte(port, "7FFF00"), "5A");
    EXPECT_EQ(guest_byte(port, "0"), at_zero);
    const std::string state = curl(port, "/state").body;
    EXPECT_NE(state.find("\"script_paused\":1,"), std::string::npos) << state;
    EXPECT_NE(state.find("\"press_left\":0,"), std::string::npos) << state;
    EXPECT_EQ(curl(port, "/breaks").body.rfind("{\"breakpoints\":[],", 0), 0u);
    EXPECT_EQ(program.log().find("stepped to frame"), std::string::npos) << program.log();
    program.stop();
    program.wait_end();
}

// Every route against the running program: a bad percent-escape is 400 before the route does
// anything, whatever else the query names ('/menu?show=1&x=%zz' neither opens nor closes the menu),
// and an empty parameter answers as the route does without it.
TEST(ControlChannel, BadEscapesAreRefusedAndEmptyParametersAreAbsentOnEveryRoute) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_EQ(curl(port, "/pause").status, 200);
    ASSERT_EQ(curl(port, "/hold?l=1").status, 200);
    ASSERT_EQ(curl(port, "/poke?addr=7FFF00&val=5A").status, 200);
    const char* const kRoutes[] = {"/",      "/state",  "/cpu",      "/mem",      "/poke",   "/key",    "/hold",
                                   "/input", "/press",  "/step",     "/pause",    "/resume", "/break",  "/breaks",
                                   "/trace", "/recent", "/menu",     "/pacing",   "/fb.ppm", "/fb.bin", "/pickup",
                                   "/save",  "/load",   "/gameover", "/complete", "/update"};
    const char* const kBadQueries[] = {"?x=%zz", "?show=1&x=%zz", "?addr=7FFF00&val=11&nav=select&x=%4",
                                       "?at=3000&frames=2&fire=1&%zz=1"};
    for (const char* route : kRoutes) {
        for (const char* query : kBadQueries) {
            const std::string target = std::string(route) + query;
            const Reply reply = curl(port, target);
            EXPECT_EQ(reply.status, 400) << target;
            EXPECT_EQ(reply.body, "the query has an invalid percent-encoding\n") << target;
        }
    }
    // Nothing changed: the menu closed, the script still paused with its held button, no step,
    // breakpoint, poke, save, load or level end.
    EXPECT_EQ(curl(port, "/menu?show=1").body, "{\"menu\":0,\"view\":{\"open\":false}}\n");
    const std::string state = curl(port, "/state").body;
    EXPECT_NE(state.find("\"script_paused\":1,"), std::string::npos) << state;
    EXPECT_NE(state.find("\"pause_menu\":0}"), std::string::npos) << state;
    EXPECT_EQ(guest_byte(port, "7FFF00"), "5A");
    EXPECT_EQ(curl(port, "/breaks").body.rfind("{\"breakpoints\":[],", 0), 0u);
    for (const char* line : {"stepped to frame", "savestate", "loadstate", "complete", "game over"}) {
        EXPECT_EQ(program.log().find(line), std::string::npos) << line << "\n" << program.log();
    }

    // Empty parameters: the same reply as the route without them.
    const std::pair<const char*, const char*> kEmpty[] = {
        {"/mem?addr=7FFF00&len=", "/mem?addr=7FFF00"},
        {"/mem?addr=", "/mem"},
        {"/poke?addr=7FFF00&val=", "/poke?addr=7FFF00"},
        {"/key?name=", "/key"},
        {"/break?at=&clear=", "/break"},
        {"/menu?nav=&show=1", "/menu?show=1"},
        {"/pickup?extend=", "/pickup"},
        {"/update?tag=&error=", "/update"},
        {"/press?fire=&frames=3", "/press?frames=3"},
        {"/press?fire=1&frames=", "/press?fire=1"},
        {"/hold?u=&ffwd=&l=", "/hold"},
        {"/step?frames=", "/step"},
        {"/key?name=tab&down=", "/key?name=tab"},
    };
    for (const auto& [empty, absent] : kEmpty) {
        const Reply with_empty = curl(port, empty);
        const Reply without = curl(port, absent);
        EXPECT_NE(with_empty.status, 0) << empty;
        EXPECT_EQ(with_empty.status, without.status) << empty << " / " << absent << ": " << with_empty.body;
        EXPECT_EQ(with_empty.body, without.body) << empty << " / " << absent;
    }
    EXPECT_EQ(curl(port, "/step?frames=").body, "{\"ok\":true,\"stepping\":1}\n");
    EXPECT_EQ(curl(port, "/press?fire=1&frames=").body, "{\"ok\":true,\"frames\":2}\n");
    // An empty show is no show: /menu?show= opens the menu as /menu does.
    ASSERT_EQ(curl(port, "/resume").status, 200);
    EXPECT_EQ(curl(port, "/menu?show=").status, 200);
    Reply shown;
    for (int i = 0; i < 100 && shown.body.rfind("{\"menu\":1,", 0) != 0; ++i) shown = curl(port, "/menu?show=1");
    EXPECT_EQ(shown.body.rfind("{\"menu\":1,", 0), 0u) << shown.body;
    program.stop();
    program.wait_end();
}

// /pickup?extend at the int's limit: taken, and the game's pick-up tests run with it without
// overflow (the sanitizers' builds would stop on one); one past it is refused.
TEST(ControlChannel, TheLargestPickupReachIsTakenAndOnePastItRefused) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    EXPECT_EQ(curl(port, "/pickup?extend=2147483647").body, "{\"interact_extend\":2147483647}\n");
    const Reply past = curl(port, "/pickup?extend=2147483648");
    EXPECT_EQ(past.status, 400);
    EXPECT_EQ(past.body, "extend does not fit\n");
    EXPECT_EQ(curl(port, "/pickup").body, "{\"interact_extend\":2147483647}\n");
    // Fire held for a while: the game runs its tests with the widened reach.
    EXPECT_EQ(curl(port, "/press?fire=1&frames=20").status, 200);
    for (int i = 0; i < 400; ++i) {
        if (curl(port, "/state").body.find("\"press_left\":0,") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(program.log().find("runtime error"), std::string::npos) << program.log();
    EXPECT_EQ(curl(port, "/state").status, 200) << program.log();
    program.stop();
    program.wait_end();
}

// A connection to the channel's port, or -1.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Eight clients send a whole head announcing a 1 MB body and then trickle it a byte at a time:
// none holds a worker, so every other request is answered, each trickler gets its own reply, and
// the poke it carried was done.
TEST(ControlChannel, ClientsTricklingABodyDoNotHoldTheChannel) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    const std::string head = "POST /poke?addr=7FFF10&val=3C HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Length: 1000000\r\n\r\n";
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::string> replies(8);
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 8; ++i) {
        tricklers.emplace_back([&, i] {
            const int fd = connect_to(port);
            if (fd < 0) return;
            if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
                std::thread reader([&replies, &answered, fd, i] {
                    char buffer[1024];
                    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                        if (replies[static_cast<size_t>(i)].empty()) ++answered;
                        replies[static_cast<size_t>(i)].append(buffer, static_cast<size_t>(n));
                    }
                });
                // Until the test ends, or the channel closes the connection.
                while (!stop && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                ::shutdown(fd, SHUT_RDWR);
                reader.join();
            }
            ::close(fd);
        });
    }
    // Each is answered as soon as its head has come (before then, another request may still find every worker
    // taken), and goes on trickling its body.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answered < 8 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Without the fix nothing but 503 comes while they trickle; the bound is far beyond a busy machine's
    // delays and far below the test's own deadline.
    Reply state;
    while (std::chrono::steady_clock::now() < end) {
        state = curl(port, "/state");
        if (state.status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(state.status, 200) << state.body;
    EXPECT_EQ(guest_byte(port, "7FFF10"), "3C");
    stop = true;
    for (std::thread& t : tricklers) t.join();
    for (const std::string& r : replies) {
        EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r;
        EXPECT_NE(r.find("{\"ok\":true,\"addr\":\"7FFF10\",\"val\":\"3C\"}\n"), std::string::npos) << r;
    }
    program.stop();
    program.wait_end();
}

// The framebuffer, some 300 KB, read slowly by a client that sends more after its request (an extra
// line end, as some clients do, or a second request): it comes whole, and the connection ends
// without a reset.
TEST(ControlChannel, TheFramebufferGoesOutWholeWhateverFollowsTheRequest) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    const std::string request = "GET /fb.ppm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    constexpr size_t kPpmSize = 15 + 297792;
    for (const std::string& after : {std::string("\r\n"), request}) {
        SCOPED_TRACE(after.size() == 2 ? "an extra line end" : "a second request");
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        const timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(::send(fd, after.data(), after.size(), MSG_NOSIGNAL), static_cast<ssize_t>(after.size()));
        std::string reply;
        int error = 0;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : 0;
                break;
            }
            reply.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fd);
        EXPECT_EQ(error, 0) << std::strerror(error);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
        EXPECT_NE(reply.find("Content-Length: " + std::to_string(kPpmSize) + "\r\n"), std::string::npos);
        const size_t body = reply.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(reply.size() - body - 4, kPpmSize);
    }
    program.stop();
    program.wait_end();
}

// Everything the channel sends on `fd` until it closes, waiting at most `limit` for each piece.
std::string read_until_closed(int fd, std::chrono::milliseconds limit) {
    std::string all;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return all;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return all;
        all.append(buffer, static_cast<size_t>(n));
    }
}

// One GET on a fresh connection without starting a process; the status, 0 when none came.
int raw_get(int port, const std::string& target) {
    const int fd = connect_to(port);
    if (fd < 0) return 0;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    int status = 0;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const std::string reply = read_until_closed(fd, std::chrono::seconds(20));
        if (reply.rfind("HTTP/1.1 ", 0) == 0) status = std::atoi(reply.c_str() + 9);
    }
    ::close(fd);
    return status;
}

// Clients that hold connections open on the channel without a request arriving: idle ones that send
// nothing, and ones that trickle an endless head a byte at a time. Each opens a new connection when
// the channel closes its old one, until stopped.
class SlowClients {
public:
    SlowClients(int port, int idle, int trickling) {
        for (int i = 0; i < idle + trickling; ++i) {
            threads_.emplace_back([this, port, trickle = i >= idle] {
                while (!stop_) {
                    const int fd = connect_to(port);
                    if (fd < 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        continue;
                    }
                    ++connections_;
                    const std::string head = "GET /state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                             "\r\nX-Slow: " + std::string(20000, 'x');
                    for (size_t at = 0; !stop_; ++at) {
                        // Waits 200 ms, or less when the channel closes the connection.
                        pollfd ready{fd, POLLIN, 0};
                        if (::poll(&ready, 1, 200) != 0) break;
                        if (trickle && (at >= head.size() || ::send(fd, &head[at], 1, MSG_NOSIGNAL) != 1)) break;
                    }
                    ::close(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no busy loop when refused
                }
            });
        }
    }
    ~SlowClients() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }
    int connections() const { return connections_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::vector<std::thread> threads_;
};

// Fifty connections that idle or trickle their heads hold none of the channel's eight workers: a
// tool polling /state is answered as before (at least 9 tries in 10; a try waits up to 20 s).
TEST(ControlChannel, PollingIsAnsweredWhileFiftySlowAndIdleConnectionsAreOpen) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    auto slow = std::make_unique<SlowClients>(port, 25, 25);
    for (int i = 0; i < 600 && slow->connections() < 50; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(slow->connections(), 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the newest have been accepted too

    constexpr int kTries = 60;
    int answered = 0;
    for (int i = 0; i < kTries; ++i) {
        if (raw_get(port, "/state") == 200) ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("/state answered %d of %d tries with 50 slow and idle connections open (%d opened)\n", answered, kTries,
                slow->connections());
    EXPECT_GE(answered * 10, kTries * 9) << answered << " of " << kTries;
    slow.reset();  // before the port closes, so that they do not knock on it afterwards
    program.stop();
    program.wait_end();
}

// Opens the pause menu through the channel and moves to its "QUIT TO DESKTOP", one select away.
::testing::AssertionResult menu_on_quit(int port) {
    const Reply opened = curl(port, "/menu");
    if (opened.status != 200) return ::testing::AssertionFailure() << "/menu: " << opened.status << " " << opened.body;
    Reply shown;
    for (int i = 0; i < 100 && shown.body.rfind("{\"menu\":1,", 0) != 0; ++i) shown = curl(port, "/menu?show=1");
    if (shown.body.rfind("{\"menu\":1,", 0) != 0 || shown.body.find("QUIT TO DESKTOP") == std::string::npos)
        return ::testing::AssertionFailure() << "the menu did not show its quit: " << shown.body;
    for (int i = 0; i < 4; ++i) {
        if (curl(port, "/menu?nav=down").status != 200) return ::testing::AssertionFailure() << "/menu?nav=down failed";
    }
    return ::testing::AssertionSuccess();
}

// The pause menu's quit while two clients are still reading on their connections after their
// answers (one still sending a body no route reads, one waiting on as a keep-alive client does) and
// one idle connection: the program ends with status 0 at once instead of waiting for them (the
// bound is measured from the quit's request to the end of the process).
TEST(ControlChannel, QuitWithClientsStillConnectedEndsAtOnce) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(menu_on_quit(port));

    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string requests[] = {
        "POST /state HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n\r\n" + std::string(1000, 'b'),
        "GET /state HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n",
    };
    std::vector<int> readers;
    for (const std::string& request : requests) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // Its whole answer: the head and the body its Content-Length announces.
        std::string answer;
        char buffer[4096];
        for (size_t end = std::string::npos;;) {
            pollfd ready{fd, POLLIN, 0};
            ASSERT_GT(::poll(&ready, 1, 20000), 0) << answer;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0) << answer;
            answer.append(buffer, static_cast<size_t>(n));
            end = answer.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t length = std::strtoul(answer.c_str() + answer.find("Content-Length: ") + 16, nullptr, 10);
                if (answer.size() >= end + 4 + length) break;
            }
        }
        ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        readers.push_back(fd);
    }
    const int idle = connect_to(port);
    ASSERT_GE(idle, 0);
    // The first goes on sending its body, a piece every 10 ms, until the channel is gone.
    std::atomic<bool> done{false};
    std::thread uploader([&done, fd = readers[0]] {
        const std::string piece(1000, 'b');
        for (int sent = 1; sent < 1000 && !done; ++sent) {
            if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_get(port, "/menu?nav=select"), 200);
    const bool ended = program.ends_within(std::chrono::seconds(20));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("the quit with two readers and an idle connection took %.3f s\n", took);
    EXPECT_TRUE(ended) << program.log();
    if (!ended) program.stop();
    const ProgramOutcome outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited) << outcome.log;
    EXPECT_EQ(outcome.status, 0) << outcome.log;
    EXPECT_LT(took, 1.0) << outcome.log;
    done = true;
    uploader.join();
    for (const int fd : readers) ::close(fd);
    ::close(idle);
}

// A run of the built program on the synthetic disks in `folder` for five frames, with the settings
// file's text when not empty and TOLVERCAST_HTTP when given.
ProgramOutcome run_with_http(const test_support::TempDir& folder, const std::vector<std::string>& args,
                             const std::string& file_text, const std::optional<std::string>& env) {
    if (!file_text.empty()) test_support::write_text(folder.file("tolvercast.json"), file_text);
    ProgramRun run;
    run.args = {disks()[0], disks()[1], disks()[2], "--headless"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.cwd = folder.path();
    run.env = {{"TOLVERCAST_CONFIG", folder.file("tolvercast.json")},
               {"TOLVERCAST_CRASH_LOG", folder.file("crash.log")},
               {"TOLVERCAST_LIMIT", "5"}};
    run.unset = {"TOLVERCAST_HEADLESS", "TOLVERCAST_HTTP", "TOLVERCAST_UPDATE_CHECK"};
    if (env) run.env["TOLVERCAST_HTTP"] = *env;
    return run_program(kProgram, run);
}

// A word that names no port. On the command line the start ends with status 1 before any frame,
// instead of listening on a port cut to 16 bits; from the settings file or the environment one
// error line names it, the channel stays off and the game plays on to its end (status 0).
TEST(ControlChannel, PortsOutsideTheRangeEndTheStartOnlyFromTheCommandLine) {
    const std::string setting_line =
        ", but a port is a decimal number from 1 to 65535 without quotes; the control "
        "channel stays off";
    const struct {
        std::vector<std::string> args;
        std::string file;                // the settings file's text, or none
        std::optional<std::string> env;  // TOLVERCAST_HTTP
        int status;
        std::string line;
    } cases[] = {
        {{"--http", "65536"},
         "",
         std::nullopt,
         1,
         "error: app: --http needs a port number from 1 to 65535, not '65536'"},
        {{"--http", "70000"},
         "",
         std::nullopt,
         1,
         "error: app: --http needs a port number from 1 to 65535, not '70000'"},
        {{"--http", "99999999999999999999"}, "", std::nullopt, 1, "not '99999999999999999999'"},
        // 65535 with one more digit: never cut back to 65535.
        {{"--http", "655350"}, "", std::nullopt, 1, "not '655350'"},
        {{"--http", "655359"}, "", std::nullopt, 1, "not '655359'"},
        {{"--http", "80x"}, "", std::nullopt, 1, "not '80x'"},
        {{"--http", ""}, "", std::nullopt, 1, "not ''"},
        {{}, "", "70000", 0, "error: app: the setting http is 70000" + setting_line},
        {{}, "", "65536", 0, "error: app: the setting http is 65536" + setting_line},
        {{}, "", "abc", 0, "error: app: the setting http is abc" + setting_line},
        {{}, "", "18968x", 0, "error: app: the setting http is 18968x" + setting_line},
        {{}, "", " ", 0, "error: app: the setting http is  " + setting_line},
        {{"--http", "0"}, "", "18968x", 0, "error: app: the setting http is 18968x" + setting_line},
        {{}, "{\"http\": \"abc\"}\n", std::nullopt, 0, "error: app: the setting http is \"abc\"" + setting_line},
        {{}, "{\"http\": 65536}\n", std::nullopt, 0, "error: app: the setting http is 65536" + setting_line},
        {{}, "{\"http\": \"18968\"}\n", std::nullopt, 0, "error: app: the setting http is \"18968\"" + setting_line},
        {{"--http", "-1"},
         "{\"http\": port}\n",
         std::nullopt,
         0,
         "error: app: the setting http is port" + setting_line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test_support::TempDir folder;
        const ProgramOutcome o = run_with_http(folder, c.args, c.file, c.env);
        EXPECT_TRUE(o.exited) << o.log;
        EXPECT_EQ(o.status, c.status) << o.log;
        EXPECT_NE(o.log.find(c.line + "\n"), std::string::npos) << o.log;
        EXPECT_EQ(o.log.find("error:"), o.log.rfind("error:")) << "one error line\n" << o.log;
        EXPECT_EQ(o.log.find("control channel on"), std::string::npos) << o.log;
        EXPECT_EQ(o.log.find("stopped") != std::string::npos, c.status == 0) << o.log;
    }
}

// The command line and the setting read a word alike: decimal, leading zeros changing nothing
// ("080" is port 80, not 0 read in base 8; a port written as five octal digits after a zero is that
// decimal port, not the octal number), and "0x50" is no port for either.
TEST(ControlChannel, TheCommandLineAndTheSettingReadAPortAlike) {
    // A free port with only the digits 0-7, so that base 8 would read "0" and it as another number.
    int port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        const int candidate = test_support::free_port();
        const std::string digits = std::to_string(candidate);
        if (candidate >= 10000 && digits.find_first_of("89") == std::string::npos) port = candidate;
    }
    ASSERT_NE(port, 0);
    const std::string octal_looking = "0" + std::to_string(port);
    const struct {
        std::string word;
        std::string on;  // a line that shows the port chosen, or empty for a refusal
    } cases[] = {
        {"080", "port 80|127.0.0.1:80/"},
        {octal_looking, "127.0.0.1:" + std::to_string(port) + "/"},
        {"0x50", ""},
    };
    for (const auto& c : cases) {
        for (const bool command_line : {true, false}) {
            SCOPED_TRACE(c.word + (command_line ? " on the command line" : " in TOLVERCAST_HTTP"));
            test_support::TempDir folder;
            const ProgramOutcome o = command_line ? run_with_http(folder, {"--http", c.word}, "", std::nullopt)
                                                  : run_with_http(folder, {}, "", c.word);
            EXPECT_TRUE(o.exited) << o.log;
            if (c.on.empty()) {
                EXPECT_EQ(o.status, command_line ? 1 : 0) << o.log;
                EXPECT_NE(o.log.find(command_line ? "--http needs a port number from 1 to 65535, not '0x50'"
                                                  : "the setting http is 0x50, but a port is"),
                          std::string::npos)
                    << o.log;
                EXPECT_EQ(o.log.find("control channel on"), std::string::npos) << o.log;
                continue;
            }
            EXPECT_EQ(o.status, 0) << o.log;
            // Port 80 may not be open to this user: listening or failing, it is the port asked for.
            EXPECT_TRUE(
                std::regex_search(o.log, std::regex("(control channel on http://|cannot listen on )(" + c.on + ")")))
                << o.log;
            EXPECT_EQ(o.log.find("error: app:"), std::string::npos) << o.log;
        }
    }
}

// --http with a whole number of 0 or below asks for nothing: the setting http stays as the file or
// the environment gives it, and the start goes on. A setting of 0 or below keeps the channel off.
TEST(ControlChannel, HttpZeroOrBelowLeavesTheSettingAlone) {
    const int port = test_support::free_port();
    const std::string on = "control channel on http://127.0.0.1:" + std::to_string(port) + "/";
    const struct {
        std::vector<std::string> args;
        std::string file_port;           // the settings file's http, or none
        std::optional<std::string> env;  // TOLVERCAST_HTTP
        bool channel;
    } cases[] = {
        {{"--http", "0"}, "", std::nullopt, false},
        {{"--http", "-80"}, "", std::nullopt, false},
        {{"--http", "0"}, std::to_string(port), std::nullopt, true},
        {{"--http", "-1"}, std::to_string(port), std::nullopt, true},
        {{"--http", "-99999999999999999999"}, std::to_string(port), std::nullopt, true},
        {{"--http", "00"}, "", std::to_string(port), true},
        {{}, "", "0", false},
        {{}, "", "-5", false},
        {{}, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.args.empty() ? std::string("no --http") : c.args[1]) + " file " + c.file_port + " env " +
                     c.env.value_or("none"));
        test_support::TempDir folder;
        if (!c.file_port.empty())
            test_support::write_text(folder.file("tolvercast.json"), "{\"http\": " + c.file_port + "}\n");
        ProgramRun run;
        run.args = {disks()[0], disks()[1], disks()[2], "--headless"};
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        run.cwd = folder.path();
        run.env = {{"TOLVERCAST_CONFIG", folder.file("tolvercast.json")},
                   {"TOLVERCAST_CRASH_LOG", folder.file("crash.log")},
                   {"TOLVERCAST_LIMIT", "5"}};
        run.unset = {"TOLVERCAST_HEADLESS", "TOLVERCAST_HTTP", "TOLVERCAST_UPDATE_CHECK"};
        if (c.env) run.env["TOLVERCAST_HTTP"] = *c.env;
        const ProgramOutcome o = run_program(kProgram, run);
        EXPECT_TRUE(o.exited) << o.log;
        EXPECT_EQ(o.status, 0) << o.log;
        EXPECT_EQ(o.log.find("error: app:"), std::string::npos) << o.log;
        EXPECT_EQ(o.log.find(on) != std::string::npos, c.channel) << o.log;
    }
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
    // Every kind of route: the input script and the latches, the work queued for the main thread
    // (keys, the menu, settings, guest memory, the CPU, the state, the frame, the pacer), and the
    // breakpoint table and instruction ring, which the game runs on (breakpoints where it never
    // goes).
    const std::vector<std::string> targets = {"/press?fire=1&frames=1",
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
                                              "/break?clear=all",
                                              "/mem?addr=1000&len=64",
                                              "/poke?addr=7FFF00&val=1",
                                              "/cpu",
                                              "/recent",
                                              "/state",
                                              "/fb.bin",
                                              "/pacing"};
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

// A quick-save through the route once /state says the game may be saved; true once the program
// logs its save number `count` (a save refused at its frame step is asked for again).
bool save_through_route(LiveProgram& program, size_t count) {
    const int port = program.port();
    for (int attempt = 0; attempt < 20; ++attempt) {
        bool saveable = false;
        for (int i = 0; i < 200 && !saveable; ++i) {
            saveable = curl(port, "/state").body.find("\"saveable\":1,") != std::string::npos;
        }
        if (!saveable || curl(port, "/save").body != "save queued\n") return false;
        if (program.wait_for_count("[pc] savestate -> logs/savestate.bin (gameplay_active=1 overlay=0)", count,
                                   std::chrono::seconds(10))) {
            return true;
        }
    }
    return false;
}

// Tools reading the game as it runs: four workers on the frame, the state, guest memory, the CPU
// and pokes for about 20 seconds while the game is saved and loaded. Each reply is whole (a frame
// of the output's size, one state object, the asked bytes), the program lives on and ends by
// itself with status 0, and the thread sanitizer's build reports no race. Runs in
// control_hammer_test (the normal and the thread sanitizer's build) and in the address
// sanitizer's control_channel_test.
#if defined(CONTROL_HAMMER_ONLY) || defined(__SANITIZE_ADDRESS__)
TEST(ControlChannel, ReadersAndPokesBesideASaveAndALoadGetWholeReplies) {
    LiveProgram program(kProgram, gameplay_args(), 0, make_quick_save);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();

    const std::regex cpu(
        "\\{\"pc\":\"[0-9A-F]{6}\",\"sr\":\"[0-9A-F]{4}\",\"d\":\\[(\"[0-9A-F]{8}\",){7}\"[0-9A-F]{8}\"\\],"
        "\"a\":\\[(\"[0-9A-F]{8}\",){7}\"[0-9A-F]{8}\"\\]\\}\n");
    const std::regex mem("\\{\"addr\":\"7FFF00\",\"len\":64,\"hex\":\"[0-9A-F]{128}\"\\}\n");
    struct Target {
        std::string path;
        std::function<bool(const std::string&)> whole;
    };
    const std::vector<Target> targets = {
        {"/fb.ppm",
         [](const std::string& body) {
             return body.size() == 15 + 352 * 282 * 3 && body.rfind("P6\n352 282\n255\n", 0) == 0;
         }},
        {"/state",
         [](const std::string& body) {
             return body.rfind("{\"frame\":", 0) == 0 && body.find('\n') == body.size() - 1 && body.size() > 3 &&
                    body.compare(body.size() - 3, 3, "}}\n") == 0 &&
                    body.find("\"pacing\":{\"frames\":") != std::string::npos;
         }},
        {"/mem?addr=7FFF00&len=64", [&](const std::string& body) { return std::regex_match(body, mem); }},
        {"/cpu", [&](const std::string& body) { return std::regex_match(body, cpu); }},
        {"/poke?addr=7FFF20&val=C3",
         [](const std::string& body) { return body == "{\"ok\":true,\"addr\":\"7FFF20\",\"val\":\"C3\"}\n"; }},
    };
    std::atomic<bool> done{false};
    std::vector<std::atomic<int>> whole(targets.size());
    std::atomic<int> busy{0};
    std::mutex bad_mutex;
    std::vector<std::string> bad;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (size_t i = static_cast<size_t>(w); !done; ++i) {
                const size_t t = i % targets.size();
                const Reply reply = curl(port, targets[t].path);
                if (reply.status == 200 && targets[t].whole(reply.body)) {
                    ++whole[t];
                } else if (reply.status == 503) {
                    ++busy;  // the main thread stayed away for two seconds: a slow build's frame
                } else {
                    std::lock_guard lock(bad_mutex);
                    bad.push_back(targets[t].path + ": " + std::to_string(reply.status) + " " +
                                  reply.body.substr(0, 200));
                }
            }
        });
    }

    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(save_through_route(program, 1)) << program.log();
    EXPECT_EQ(curl(port, "/load").body, "load queued\n");
    EXPECT_TRUE(program.wait_for("[pc] loadstate <- logs/savestate.bin (gameplay_active=1 overlay=0 at_resume=1)"))
        << program.log();
    std::this_thread::sleep_until(start + std::chrono::seconds(20));
    done = true;
    for (std::thread& t : workers) t.join();

    for (size_t t = 0; t < targets.size(); ++t) EXPECT_GT(whole[t].load(), 0) << targets[t].path;
    EXPECT_TRUE(bad.empty()) << bad.size() << " replies not whole, the first: " << bad.front();
    EXPECT_EQ(curl(port, "/state").status, 200) << "the program lives on\n" << program.log();
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(o.log.find("ThreadSanitizer"), std::string::npos) << o.log;
    std::printf(
        "readers beside a save and a load: %d frames, %d states, %d reads, %d registers, %d pokes whole; "
        "%d busy\n",
        whole[0].load(), whole[1].load(), whole[2].load(), whole[3].load(), whole[4].load(), busy.load());
}
#endif

#if !defined(CONTROL_HAMMER_ONLY)
// A poke sent once /load has answered goes into the loaded game, not under the load's copy of guest
// memory, and a save taken after it holds it; a poke answered before the /load is replaced by the
// loaded memory. The two requests go out back to back from one curl, so the poke is queued while
// the load is still pending.
TEST(ControlChannel, APokeSentAfterALoadLandsInTheLoadedGameAndItsSave) {
    LiveProgram program(kProgram, gameplay_args(), 0, make_quick_save);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    const auto saved_byte = [&](uint32_t address) {
        std::ifstream in(program.file("logs/savestate.bin"), std::ios::binary);
        in.seekg(1604 + address);
        char c = 0;
        in.get(c);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
        return std::string(hex);
    };
    const std::string loaded_10 = saved_byte(0x7FFF10);
    ASSERT_NE(loaded_10, "5A");

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(curl(port, "/poke?addr=7FFF10&val=5A").status, 200);
        EXPECT_EQ(guest_byte(port, "7FFF10"), "5A");
        const std::string value = round == 1 ? "A5" : round == 2 ? "3C" : "E1";
        const Reply both =
            curl(port, "/poke?addr=7FFF11&val=" + value, "'http://127.0.0.1:" + std::to_string(port) + "/load'");
        // curl writes each reply's status after it.
        EXPECT_EQ(both.body, "load queued\n\n200{\"ok\":true,\"addr\":\"7FFF11\",\"val\":\"" + value + "\"}\n");
        EXPECT_TRUE(program.wait_for_count("[pc] loadstate <- logs/savestate.bin", static_cast<size_t>(round)))
            << program.log();
        EXPECT_EQ(guest_byte(port, "7FFF10"), loaded_10) << "the poke before the load was loaded over";
        EXPECT_EQ(guest_byte(port, "7FFF11"), value) << "the poke after the load was lost";
        ASSERT_TRUE(save_through_route(program, static_cast<size_t>(round))) << program.log();
        EXPECT_EQ(saved_byte(0x7FFF11), value);
    }
    program.stop();
    EXPECT_EQ(program.wait_end().status, 0);
}

// Held by /pause with a load asked for, the load lands only when the game goes on: a poke or a
// level's end meanwhile would be undone by it, so each is refused and changes nothing; a save waits
// behind it and saves what was loaded; the memory read in the hold and after /resume agrees with the
// replies, and once the load has landed the poke is taken.
TEST(ControlChannel, WritesInAHoldWithALoadPendingAreRefusedNotUndone) {
    LiveProgram program(kProgram, gameplay_args(), 0, make_quick_save);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    std::ifstream saved(program.file("logs/savestate.bin"), std::ios::binary);
    saved.seekg(1604 + 0x7FFF12);
    char c = 0;
    saved.get(c);
    char loaded[3];
    std::snprintf(loaded, sizeof loaded, "%02X", static_cast<unsigned char>(c));
    ASSERT_NE(std::string(loaded), "5A");
    ASSERT_NE(std::string(loaded), "A5");

    ASSERT_EQ(curl(port, "/poke?addr=7FFF12&val=5A").status, 200);
    ASSERT_EQ(curl(port, "/pause").status, 200);
    ASSERT_EQ(curl(port, "/load").body, "load queued\n");
    for (const char* target : {"/poke?addr=7FFF12&val=A5", "/complete"}) {
        const Reply refused = curl(port, target);
        EXPECT_EQ(refused.status, 409) << target << ": " << refused.body;
        EXPECT_EQ(refused.body.rfind("a load is pending and lands when the game goes on; it would undo ", 0), 0u)
            << refused.body;
    }
    EXPECT_EQ(curl(port, "/save").body, "save queued\n");
    EXPECT_EQ(guest_byte(port, "7FFF12"), "5A") << "held, the game is as it was";
    ASSERT_EQ(curl(port, "/resume").status, 200);
    ASSERT_TRUE(program.wait_for("[pc] loadstate <- logs/savestate.bin")) << program.log();
    EXPECT_EQ(guest_byte(port, "7FFF12"), loaded) << "the load landed";
    ASSERT_TRUE(program.wait_for("[pc] savestate ->")) << program.log();
    EXPECT_LT(program.log().find("[pc] loadstate <-"), program.log().find("[pc] savestate ->")) << program.log();
    std::ifstream resaved(program.file("logs/savestate.bin"), std::ios::binary);
    resaved.seekg(1604 + 0x7FFF12);
    resaved.get(c);
    EXPECT_EQ(static_cast<unsigned char>(c), std::stoul(loaded, nullptr, 16)) << "the save holds what was loaded";

    EXPECT_EQ(curl(port, "/poke?addr=7FFF12&val=A5").status, 200);
    EXPECT_EQ(guest_byte(port, "7FFF12"), "A5");
    program.stop();
    EXPECT_EQ(program.wait_end().status, 0);
}

// The pause menu's quit chosen through the channel: the program exits on the main thread after
// the worker has answered, the exit stops the server first (the port closes), and the process
// ends by itself with status 0 while its game thread still waits for its turn.
TEST(ControlChannel, QuitThroughTheMenuStopsTheServer) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(menu_on_quit(port));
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

// A settings file over 1 MiB is not read, so a menu change must not replace it with the one setting: the file stays
// byte for byte, the change holds for this run, the log says why and the menu's warning toast shows it.
TEST(ControlChannel, ASettingsFileOverOneMebibyteSurvivesAMenuChange) {
    const std::string big = "{\n  \"game_speed\": \"normal\",\n  \"pad\": \"" + std::string(1048576, 'x') + "\"\n}\n";
    std::string settings;
    LiveProgram program(kProgram, gameplay_args(), 0, [&](const std::string& folder) {
        settings = folder + "/tolvercast.json";
        test_support::write_text(settings, big);
    });
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    EXPECT_EQ(curl(port, "/menu").status, 200);
    Reply shown;
    for (int i = 0; i < 100 && shown.body.rfind("{\"menu\":1,", 0) != 0; ++i) shown = curl(port, "/menu?show=1");
    ASSERT_EQ(shown.body.rfind("{\"menu\":1,", 0), 0u) << shown.body;
    // Held, so that the toast is still up when asked for.
    EXPECT_EQ(curl(port, "/pause").body, "{\"paused\":true}\n");
    for (const char* step : {"/menu?nav=down", "/menu?nav=select", "/menu?nav=down", "/menu?nav=select"}) {
        EXPECT_EQ(curl(port, step).status, 200) << step;
    }
    ASSERT_TRUE(program.wait_for("error: config: cannot write " + settings +
                                 ": left alone, it was not loaded (larger than 1048576 bytes)"))
        << program.log().substr(0, 4000);
    EXPECT_NE(curl(port, "/state").body.find("\"toast\":1"), std::string::npos);
    EXPECT_NE(curl(port, "/menu?show=1").body.find("TURBO"), std::string::npos) << "the change holds for this run";
    EXPECT_EQ(test_support::read_text(settings), big);
    program.stop();
    program.wait_end();
    EXPECT_EQ(test_support::read_text(settings), big);
}

// A profile that is a FIFO or a device is not opened for reading: the frames go on at once and the node stays what
// it is. The synthetic disks' own flow never asks for the profile, so the machine is brought up and run frame by
// frame in a child, with the level-select panel up: the present step asks the profile for every row of every frame.
TEST(ControlChannel, AProfileThatIsAFifoOrADeviceStallsNoFrame) {
    struct Case {
        const char* what;
        std::function<int(const char*)> make;
        mode_t type;
    };
    const Case cases[] = {
        {"fifo", [](const char* path) { return ::mkfifo(path, 0600); }, S_IFIFO},
        {"device", [](const char* path) { return ::mknod(path, S_IFCHR | 0666, ::makedev(1, 3)); }, S_IFCHR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir folder;
        const std::string profile = folder.file("profile-node");
        ASSERT_EQ(c.make(profile.c_str()), 0);
        const test_support::ChildOutcome run = test_support::run_in_child([&] {
            ::alarm(60);  // a frame stalled on the node ends the child
            setenv("TOLVERCAST_CONFIG", folder.file("tolvercast.json").c_str(), 1);
            setenv("TOLVERCAST_PROFILE", profile.c_str(), 1);
            setenv("TOLVERCAST_NO_PACE", "1", 1);
            hw_request_headless();
            const char* p[3] = {disks()[0].c_str(), disks()[1].c_str(), disks()[2].c_str()};
            if (pc_init_to_gameplay(p, 3, 3) != 0) return 10;
            g_level_select_visible = 1;
            for (int i = 0; i < 50; ++i) {
                if (pc_step() != 0) return 11;
            }
            pc_profile_mark_completed(7);  // the completion stays in memory; the node is not written over
            const int marked = pc_profile_completed(7);
            pc_fini();
            return marked == 1 ? 0 : 12;
        });
        EXPECT_TRUE(run.exited) << "signal " << run.status << "\n" << run.err.substr(0, 4000);
        EXPECT_EQ(run.status, 0) << run.err.substr(0, 4000);
        EXPECT_NE(run.err.find("[profile] " + profile + " not loaded (not a regular file)"), std::string::npos)
            << run.err.substr(0, 4000);
        EXPECT_NE(run.err.find("[profile] cannot write " + profile + ": left alone, it was not loaded"),
                  std::string::npos);
        struct stat info {};
        ASSERT_EQ(::lstat(profile.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
    }
}

#endif  // !CONTROL_HAMMER_ONLY

}  // namespace
