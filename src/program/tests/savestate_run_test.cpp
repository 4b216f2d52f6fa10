// Savestates and the frame watchdog in the built program on the synthetic disks: a stop longer
// than the watchdog's limit is no hang, a real hang still ends with its report, a savestate path
// that names a FIFO never blocks, and states saved in gameplay load from a fresh start and from
// the title and run on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/program_runner.h"
#include "testing/child_process.h"

namespace {

using program_test::curl;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::ProgramOutcome;
using program_test::ProgramRun;
using program_test::Reply;
using program_test::run_program;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;
constexpr const char kWatchdogLine[] = "frame watchdog: the game's own frame never finished";

const std::array<std::string, 4>& disks() { return program_test::synthetic_disk_set(); }

std::vector<std::string> three_disks() { return {disks()[0], disks()[1], disks()[2]}; }

std::vector<std::string> gameplay_args() {
    std::vector<std::string> args = {"--level", "1"};
    for (const std::string& d : three_disks()) args.push_back(d);
    return args;
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

ProgramRun headless_run(const test_support::TempDir& folder, std::vector<std::string> args) {
    ProgramRun r;
    r.args = std::move(args);
    r.args.push_back("--headless");
    r.cwd = folder.path();
    r.env = {{"TOLVERCAST_CONFIG", folder.file("tolvercast.json")},
             {"TOLVERCAST_CRASH_LOG", folder.file("crash.log")},
             {"XDG_CONFIG_HOME", folder.file("config")}};
    r.unset = {"TOLVERCAST_HEADLESS", "TOLVERCAST_HTTP", "TOLVERCAST_UPDATE_CHECK", "TOLVERCAST_SKIP_INTRO"};
    return r;
}

// An unpaced headless start on the three disks with --load file, to the frame limit.
ProgramOutcome run_with_load(const test_support::TempDir& folder, const std::string& file, int limit) {
    std::vector<std::string> args = three_disks();
    args.insert(args.end(), {"--load", file});
    ProgramRun r = headless_run(folder, args);
    r.env["TOLVERCAST_NO_PACE"] = "1";
    r.env["TOLVERCAST_LIMIT"] = std::to_string(limit);
    return run_program(kProgram, r);
}

// Ctrl-Z for three seconds, longer than the watchdog's two, then fg: the paced game (most of whose
// time is inside the watched frame step, sleeping to the frame period) runs on to its limit.
TEST(SavestateRun, AStopLongerThanTheWatchdogsLimitIsNoHang) {
    test_support::TempDir folder;
    ProgramRun r = headless_run(folder, gameplay_args());
    r.env["TOLVERCAST_NO_PACE"] = "0";
    r.env["TOLVERCAST_LIMIT"] = "150";
    r.deadline = std::chrono::seconds(120);
    bool stopped = false;
    r.on_output = [&](pid_t pid, const std::string& log) {
        if (stopped || !has(log, "[pc] direct-to-gameplay")) return;
        stopped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the paced frames
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
    };
    const ProgramOutcome o = run_program(kProgram, r);
    ASSERT_TRUE(stopped) << o.log;
    EXPECT_FALSE(o.timed_out) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_FALSE(has(o.log, "frame watchdog")) << o.log;
    EXPECT_TRUE(has(o.log, "info: app: stopped")) << o.log;
}

// A guest loop poked in over the control channel where the game goes on after its frame wait: the
// game thread never yields again, and the watchdog ends the program with its report and status 2.
TEST(SavestateRun, ARealHangStillEndsWithTheWatchdogsReport) {
    LiveProgram program(kProgram, gameplay_args(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_EQ(curl(port, "/pause").status, 200);
    std::string parked;
    const uint32_t at = program_test::code_after_frame_wait(port, parked);
    ASSERT_NE(at, 0u) << parked;
    ASSERT_TRUE(program_test::poke_bytes(port, at, {0x60, 0xFE}));  // BRA.S to itself
    ASSERT_EQ(curl(port, "/resume").status, 200);

    ASSERT_TRUE(program.ends_within(std::chrono::seconds(90))) << program.log();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 2) << o.log;
    EXPECT_TRUE(has(o.log, std::string("error: signal: ") + kWatchdogLine)) << o.log;
    EXPECT_TRUE(has(o.log, "error: signal: pc / call / last hw read / cop1lc")) << o.log;
    const std::string crash = test_support::read_text(program.file("crash.log"));
    EXPECT_TRUE(has(crash, kWatchdogLine)) << crash;
}

// A FIFO where a savestate is read: --load refuses it at once (status 1), and a quick-load refuses
// it with a toast while the game runs on to its limit. Neither waits for a writer.
TEST(SavestateRun, ASavestatePathNamingAFifoNeverBlocks) {
    {
        test_support::TempDir folder;
        const std::string fifo = folder.file("state.fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const ProgramOutcome o = run_with_load(folder, fifo, 20);
        EXPECT_FALSE(o.timed_out) << o.log;
        EXPECT_EQ(o.status, 1) << o.log;
        EXPECT_TRUE(has(o.log, "load failed: " + fifo + ": not a regular file")) << o.log;
    }
    // Paced, so the run lasts four seconds: time for the request.
    LiveOptions paced;
    paced.env["TOLVERCAST_NO_PACE"] = "0";
    LiveProgram program(
        kProgram, gameplay_args(), 200,
        [](const std::string& folder) {
            std::filesystem::create_directories(folder + "/logs");
            ASSERT_EQ(::mkfifo((folder + "/logs/savestate.bin").c_str(), 0600), 0);
        },
        paced);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    EXPECT_EQ(curl(program.port(), "/load").body, "load queued\n");
    EXPECT_TRUE(program.wait_for("load failed: logs/savestate.bin: not a regular file")) << program.log();
    const ProgramOutcome o = program.wait_end();
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_TRUE(has(o.log, "info: app: stopped")) << o.log;
}

// The long the synthetic gameplay counts its frames in, read over the channel (0 when unread).
uint32_t guest_frame_count(int port) {
    const std::string body = curl(port, "/mem?addr=577A00&len=4").body;
    std::smatch found;
    if (!std::regex_search(body, found, std::regex("\"hex\":\"([0-9A-F]{8})\""))) return 0;
    return static_cast<uint32_t>(std::stoul(found[1].str(), nullptr, 16));
}

// True once /state holds the text (within about 30 s).
bool state_reaches(int port, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
        if (has(curl(port, "/state").body, text)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// True once /mem's hex text for the target is `hex` (within `tries` looks 50 ms apart).
bool mem_reaches(int port, const std::string& target, const std::string& hex, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (has(curl(port, target).body, "\"hex\":\"" + hex + "\"}")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A quick-save through the route in steady gameplay (started with --level 1): the saved file's bytes.
std::vector<uint8_t> save_in_gameplay() {
    LiveProgram first(kProgram, gameplay_args(), 0);
    if (!first.wait_for("control channel on") || !state_reaches(first.port(), "\"saveable\":1,") ||
        curl(first.port(), "/save").body != "save queued\n" ||
        !first.wait_for("[pc] savestate -> logs/savestate.bin (gameplay_active=1 overlay=0)")) {
        ADD_FAILURE() << first.log();
        return {};
    }
    std::ifstream in(first.file("logs/savestate.bin"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A quick-save in gameplay, then that file loaded where no gameplay ran before: with --load and no
// --level (the boot flow's start), and by a quick-load from the title, with the D key, with the
// route, and with the route while the level-select panel is open. Each resumes the saved game,
// which runs on (its frame count grows) instead of spinning in a busy-wait of an image never
// scanned, and leaves the title: /state shows neither its menu nor the panel any more.
TEST(SavestateRun, AGameplaySaveLoadsFromAFreshStartAndFromTheTitle) {
    test_support::TempDir folder;
    const std::string file = folder.file("gameplay.sav");
    const std::vector<uint8_t> bytes = save_in_gameplay();
    write_bytes(file, bytes);
    ASSERT_EQ(bytes.size(), 8390212u);
    EXPECT_TRUE(std::all_of(bytes.begin() + 20, bytes.begin() + 60, [](uint8_t b) { return b == 0; }))
        << "the saving process's addresses are not in the file";

    {
        const ProgramOutcome o = run_with_load(folder, file, 120);
        EXPECT_FALSE(o.timed_out) << o.log;
        EXPECT_EQ(o.status, 0) << o.log;
        EXPECT_TRUE(has(o.log, "[pc] loadstate <- " + file + " (gameplay_active=1 overlay=0 at_resume=1)")) << o.log;
        EXPECT_TRUE(has(o.log, "info: savestate: resuming from " + file)) << o.log;
        EXPECT_TRUE(has(o.log, "info: app: stopped")) << o.log;
        EXPECT_FALSE(has(o.log, "frame watchdog")) << o.log;
    }

    struct Case {
        const char* name;
        const char* request;
        bool panel;
    } cases[] = {{"the D key", "/key?name=d", false},
                 {"the route", "/load", false},
                 {"the route from the level-select panel", "/load", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveOptions paced;
        paced.env["TOLVERCAST_NO_PACE"] = "0";
        LiveProgram program(
            kProgram, three_disks(), 0,
            [&](const std::string& where) {
                std::filesystem::create_directories(where + "/logs");
                std::filesystem::copy_file(file, where + "/logs/savestate.bin");
            },
            paced);
        const int port = program.port();
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
        ASSERT_TRUE(state_reaches(port, "\"overlay_active\":1,")) << program.log();  // the title waits for fire
        ASSERT_TRUE(state_reaches(port, "\"ui\":{\"main_menu\":1,")) << program.log();
        if (c.panel) {
            // Down to LEVEL SELECT (the synthetic title's cursor word is at $3860; the menu takes
            // the stick once its fade is done), then fire.
            bool down = false;
            for (int i = 0; i < 30 && !down; ++i) {
                ASSERT_EQ(curl(port, "/press?d=1&frames=3").status, 200);
                down = mem_reaches(port, "/mem?addr=3860&len=2", "0001", 20);
            }
            ASSERT_TRUE(down) << program.log();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the press ends first
            ASSERT_EQ(curl(port, "/press?fire=1&frames=3").status, 200);
            ASSERT_TRUE(state_reaches(port, "\"level_select\":1,")) << program.log();
        }
        ASSERT_EQ(curl(port, c.request).status, 200);
        ASSERT_TRUE(program.wait_for("[pc] loadstate <- logs/savestate.bin (gameplay_active=1 overlay=0 at_resume=1)"))
            << program.log();
        EXPECT_TRUE(state_reaches(port, "\"gameplay_active\":1,")) << program.log();
        // The loaded game is gameplay from its first frame on: no title menu, no panel over it.
        const std::string state = curl(port, "/state").body;
        EXPECT_TRUE(has(state, "\"gameplay_active\":1,\"overlay_active\":0,")) << state;
        EXPECT_TRUE(has(state, "\"ui\":{\"main_menu\":0,\"level_select\":0,")) << state;
        const uint32_t resumed = guest_frame_count(port);
        bool runs_on = false;
        for (int i = 0; i < 600 && !runs_on; ++i) {
            runs_on = guest_frame_count(port) > resumed + 20;
            if (!runs_on) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(runs_on) << program.log();
        program.stop();
        const ProgramOutcome o = program.wait_end();
        EXPECT_EQ(o.status, 0) << o.log;
        EXPECT_FALSE(has(o.log, "frame watchdog")) << o.log;
    }
}

// Crafted states given to --load: each refused with its reason, status 1, before the game runs.
TEST(SavestateRun, CraftedStatesGivenAtTheStartAreRefusedWithTheirReason) {
    test_support::TempDir folder;
    const std::vector<uint8_t> good = save_in_gameplay();
    ASSERT_EQ(good.size(), 8390212u);
    struct Case {
        const char* name;
        size_t offset;  // in the file
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"the title's flow", 20 + 1440, {1, 0, 0, 0}, "not a gameplay state"},
        {"a poster restart pending", 20 + 1448, {1, 0, 0, 0}, "a restart is pending"},
        {"channel 0 at phase 2^63", 20 + 1312 + 24, {0, 0, 0, 0, 0, 0, 0, 0x80}, "audio channel 0 out of range"},
        {"the CPU halted", 1484 + 91, {1}, "the CPU is halted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.offset));
        const std::string file = folder.file("crafted.sav");
        write_bytes(file, bytes);
        const ProgramOutcome o = run_with_load(folder, file, 20);
        EXPECT_EQ(o.status, 1) << o.log;
        EXPECT_TRUE(has(o.log, "warning: savestate: load failed: " + file + ": " + c.reason)) << o.log;
        EXPECT_TRUE(has(o.log, "error: savestate: load failed: " + file)) << o.log;
        EXPECT_FALSE(has(o.log, "resuming from")) << o.log;
    }
}

}  // namespace
