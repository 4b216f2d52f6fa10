// The built program, run as a child process on the synthetic disks: the start paths of the
// command line, its exit statuses and the log lines that tell them apart, headless and on SDL's
// offscreen video driver.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/bringup.h"
#include "frame/frame_loop.h"
#include "host/presentation.h"
#include "images/atn_decrunch.h"
#include "images/disk_boot.h"
#include "images/overlay_sets.h"
#include "images/tests/support/atn_cruncher.h"
#include "images/tests/support/synthetic_disks.h"
#include "kestov/platform.hpp"
#include "platform/disk_identity.h"
#include "platform/disk_selection_store.h"
#include "program/tests/support/program_runner.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "savestate/savestate.h"
#include "testing/child_process.h"
#include "testing/free_port.h"

namespace {

using program_test::isolated_run;
using program_test::ProgramOutcome;
using program_test::ProgramRun;
using program_test::run_program;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;
constexpr const char* kSyntheticProgram = TOLVERCAST_SYNTHETIC_PROGRAM;
constexpr int kFrameLimit = 20;

const std::array<std::string, 4>& disks() { return program_test::synthetic_disk_set(); }

class Program : public ::testing::Test {
protected:
    // A fresh working folder, settings file and crash log per run; no pacing, so the frame
    // limit comes quickly; headless unless a test says otherwise.
    ProgramRun run(std::vector<std::string> args) { return isolated_run(folder_.path(), std::move(args), kFrameLimit); }
    static std::vector<std::string> three_disks() { return {disks()[0], disks()[1], disks()[2]}; }
    // The synthetic disks installed in the private data folder through the selection store, as the setup screen
    // would leave them.
    void remember_synthetic_set() {
        namespace platform = tolvercast::platform;
        const std::filesystem::path data = folder_.file("config") + "/tolvercast";
        std::string error;
        ASSERT_TRUE(kestov::platform::ensure_user_data_directory(data, error)) << error;
        const platform::DiskSelectionStore store(data);
        const std::filesystem::path import = store.create_import_directory(error);
        ASSERT_FALSE(import.empty()) << error;
        platform::DiskPaths extracted, installed;
        for (std::size_t i = 0; i < 3; ++i) {
            extracted[i] = import / platform::kDiskNames[i];
            std::filesystem::copy_file(disks()[i], extracted[i]);
        }
        ASSERT_TRUE(store.publish_import(extracted, installed, error)) << error;
    }

    test_support::TempDir folder_;
};

bool has(const ProgramOutcome& o, const std::string& text) { return o.log.find(text) != std::string::npos; }

TEST_F(Program, HeadlessRunStopsAtTheFrameLimitWithStatusZero) {
    std::vector<std::string> args = three_disks();
    args.push_back(disks()[3]);
    args.push_back("--headless");
    const ProgramOutcome o = run_program(kProgram, run(args));
    ASSERT_FALSE(o.timed_out) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_TRUE(has(o, "info: app: Tolvercast 0.5.0")) << o.log;
    EXPECT_TRUE(has(o, "info: app: crash reports append to " + folder_.file("crash.log"))) << o.log;
    EXPECT_TRUE(has(o, "[pc] disk boot: game-thread flow")) << o.log;
    EXPECT_TRUE(has(o, "info: update: UPDATE CHECK FAILED: this build has no HTTP client")) << o.log;
    EXPECT_TRUE(has(o, "info: test: reached frame limit " + std::to_string(kFrameLimit))) << o.log;
    EXPECT_TRUE(has(o, "info: app: stopped")) << o.log;
    EXPECT_FALSE(has(o, "initialization failed")) << o.log;
}

// The machine samples the guest profiler at every custom-register access, so the phase log's
// report after a copper-list change names the hot guest addresses.
TEST_F(Program, PhaseLogReportsTheHotGuestAddresses) {
    ProgramRun r = run(three_disks());
    r.args.push_back("--headless");
    r.env["TOLVERCAST_LOG_LEVEL"] = "debug";
    const ProgramOutcome o = run_program(kProgram, r);
    ASSERT_FALSE(o.timed_out) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_TRUE(has(o, "debug: phase: frame=")) << o.log;
    EXPECT_TRUE(has(o, "debug: hot: ")) << o.log;
}

// Each way out before the loop: its status and its line.
struct EarlyExit {
    const char* name;
    std::vector<std::string> args;  // "DISK1" stands for Disk.1's path
    int status;
    const char* line;
};

TEST_F(Program, EarlyExitsGiveStatusOneWithTheirLine) {
    const std::vector<EarlyExit> cases = {
        {"vulkan self-test",
         {"--vk-selftest"},
         1,
         "error: vulkan-selftest: this build has no Vulkan (-DTOLVERCAST_HAVE_VULKAN off)"},
        {"self-test after disks", {"DISK1", "--vk-selftest", "DISK1"}, 1, "this build has no Vulkan"},
        {"no disk path and no video", {"--headless"}, 1, "error: setup: the video subsystem did not start: "},
        {"no disk opens", {"--headless", "no-such-disk.1"}, 1, "error: app: initialization failed"},
    };
    for (const EarlyExit& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a == "DISK1" ? disks()[0] : a);
        ProgramRun r = run(args);
        r.env["SDL_VIDEO_DRIVER"] = "no-such-driver";
        const ProgramOutcome o = run_program(kProgram, r);
        EXPECT_TRUE(o.exited) << c.name << "\n" << o.log;
        EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.log;
        EXPECT_TRUE(has(o, c.line)) << c.name << "\n" << o.log;
        EXPECT_FALSE(has(o, "stopped")) << c.name << "\n" << o.log;
    }
}

// ---- Disks that cannot start the game ----------------------------------------------------------

std::vector<uint8_t> disk1_bytes() {
    const std::string text = test_support::read_text(disks()[0]);
    return {text.begin(), text.end()};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, size_t count) {
    test_support::write_text(path, std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)));
}

// Disk.1 with the image at the offset replaced by a crunched program of one ILLEGAL instruction:
// it unpacks, and the guest faults as soon as that image runs.
void write_disk1_with_faulting_image(const std::string& path, size_t offset, size_t bytes) {
    std::vector<uint8_t> disk = disk1_bytes();
    std::vector<uint8_t> program(64, 0);
    program[0] = 0x4A;
    program[1] = 0xFC;
    const std::vector<uint8_t> image = atn_crunch(program);
    std::fill(disk.begin() + offset, disk.begin() + offset + bytes, 0);
    std::copy(image.begin(), image.end(), disk.begin() + offset);
    write_bytes(path, disk, disk.size());
}

// The guest faults at once in the boot flow.
void write_faulting_disk1(const std::string& path) {
    write_disk1_with_faulting_image(path, kMainImageDiskOffset, kMainImageDiskBytes);
}

// The boot flow runs, and the guest faults as soon as the title starts.
void write_faulting_title_disk1(const std::string& path) {
    write_disk1_with_faulting_image(path, kTitleImageDiskOffset, kTitleImageDiskBytes);
}

// The bytes of the title image's stream, from its header on, as its header gives them.
size_t title_stream_bytes() { return atn_stream_bytes(disk1_bytes().data() + kTitleImageDiskOffset); }

// The title image's header claiming a trailer past the bytes its image set reads.
void write_overlong_title_header(const std::string& path) {
    std::vector<uint8_t> disk = disk1_bytes();
    guest_put32(disk.data() + kTitleImageDiskOffset + 8, kTitleImageDiskBytes);
    write_bytes(path, disk, disk.size());
}

// The title image's packed bytes zeroed between its header and its trailer: it still unpacks,
// into something the guest cannot run.
void write_damaged_title_stream(const std::string& path) {
    std::vector<uint8_t> disk = disk1_bytes();
    const size_t trailer = kTitleImageDiskOffset + title_stream_bytes() - kAtnTrailerBytes;
    std::fill(disk.begin() + kTitleImageDiskOffset + kAtnHeaderBytes,
              disk.begin() + static_cast<std::ptrdiff_t>(trailer), 0);
    write_bytes(path, disk, disk.size());
}

struct BadDisk1 {
    const char* name;
    std::function<void(const std::string& path)> make;  // writes what the path names
    std::string says;                                   // what the error line says of the file
};

// Each Disk.1 that cannot start the game, with Disk.2 and Disk.3 in place: an error line naming
// the file and what is wrong with it, and status 1, never the zeroed machine running on.
TEST_F(Program, ABadDisk1FailsTheStartNamingTheFile) {
    const std::vector<BadDisk1> cases = {
        {"missing", [](const std::string&) {}, ": No such file or directory (Disk.1)"},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); },
         ": it is a folder, not a disk image file (Disk.1)"},
        {"a named pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
         ": it is not a regular file (Disk.1)"},
        {"a link to itself", [](const std::string& p) { std::filesystem::create_symlink(p, p); },
         ": Too many levels of symbolic links (Disk.1)"},
        {"empty", [](const std::string& p) { test_support::write_text(p, ""); },
         " is empty: nothing can be read from it"},
        {"shorter than the boot image's offset", [](const std::string& p) { write_bytes(p, disk1_bytes(), 4096); },
         " is too short to hold the boot image: 4096 bytes, and the boot image starts at byte 6272"},
        {"cut inside the boot image",
         [](const std::string& p) { write_bytes(p, disk1_bytes(), kMainImageDiskOffset + 1000); },
         " is too short to hold the boot image: 7272 bytes, and the boot image needs "},
        {"cut after the boot image", [](const std::string& p) { write_bytes(p, disk1_bytes(), kTitleImageDiskOffset); },
         " is too short to hold the title image: 156272 bytes, and the title image starts at byte 156272"},
        {"no boot image where it lies",
         [](const std::string& p) {
             std::vector<uint8_t> disk = disk1_bytes();
             std::fill(disk.begin() + kMainImageDiskOffset, disk.begin() + kMainImageDiskOffset + 16, 0);
             write_bytes(p, disk, disk.size());
         },
         " holds no boot image at byte 6272: it is damaged or not the game's Disk.1"},
        {"a boot image that faults", write_faulting_disk1,
         "the boot flow stopped on a guest fault before the title: Disk.1 "},
        {"a title header claiming a stream longer than its image", write_overlong_title_header,
         " holds no title image at byte 156272: it is damaged or not the game's Disk.1"},
        {"cut a byte short of the title stream",
         [](const std::string& p) { write_bytes(p, disk1_bytes(), kTitleImageDiskOffset + title_stream_bytes() - 1); },
         " is too short to hold the title image: " + std::to_string(kTitleImageDiskOffset + title_stream_bytes() - 1) +
             " bytes, and the title image needs " + std::to_string(kTitleImageDiskOffset + title_stream_bytes())},
        {"a title image that faults", write_faulting_title_disk1,
         "the title stopped on a guest fault before gameplay began: Disk.1 "},
        {"a damaged title stream", write_damaged_title_stream,
         "the title stopped on a guest fault before gameplay began: Disk.1 "},
    };
    for (const BadDisk1& c : cases) {
        const std::string disk1 = folder_.file(std::string("bad-") + std::to_string(&c - cases.data()) + ".1");
        c.make(disk1);
        const ProgramOutcome o = run_program(kProgram, run({disk1, disks()[1], disks()[2], "--headless"}));
        ASSERT_FALSE(o.timed_out) << c.name << "\n" << o.log;
        EXPECT_TRUE(o.exited) << c.name << "\n" << o.log;
        EXPECT_EQ(o.status, 1) << c.name << "\n" << o.log;
        // The line that names the file says what is wrong with it, at error level.
        bool named = false;
        for (size_t at = o.log.find(disk1); at != std::string::npos; at = o.log.find(disk1, at + 1)) {
            const size_t start = o.log.rfind('\n', at) + 1;
            const std::string line = o.log.substr(start, o.log.find('\n', at) - start);
            named = named || (line.rfind("error: ", 0) == 0 && line.find(c.says) != std::string::npos);
        }
        EXPECT_TRUE(named) << c.name << ": no error line with the file and \"" << c.says << "\"\n" << o.log;
        EXPECT_FALSE(has(o, "reached frame limit")) << c.name << "\n" << o.log;
        EXPECT_FALSE(has(o, "info: app: stopped")) << c.name << "\n" << o.log;
    }
}

// A Disk.2, Disk.3 or Disk.4 that cannot be read is named at the start (an error for the disks the
// game needs, a warning for the optional Disk.4); the title still starts from Disk.1.
TEST_F(Program, AnUnreadableLaterDiskIsNamedAtTheStart) {
    const struct {
        const char* name;
        int disk;  // 2-4
        std::function<void(const std::string& path)> make;
        const char* line;  // before the path
        const char* says;  // after it
    } cases[] = {
        {"Disk.2 a folder", 2, [](const std::string& p) { std::filesystem::create_directory(p); },
         "error: disk: cannot open ", ": it is a folder, not a disk image file (Disk.2)"},
        {"Disk.2 a named pipe", 2, [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "error: disk: cannot open ",
         ": it is not a regular file (Disk.2)"},
        {"Disk.3 missing", 3, [](const std::string&) {}, "error: disk: cannot open ",
         ": No such file or directory (Disk.3)"},
        {"Disk.2 empty", 2, [](const std::string& p) { test_support::write_text(p, ""); }, "error: disk: Disk.2 ",
         " is empty: nothing can be read from it"},
        {"Disk.4 a folder", 4, [](const std::string& p) { std::filesystem::create_directory(p); },
         "warning: disk: cannot open ", ": it is a folder, not a disk image file (Disk.4)"},
    };
    for (const auto& c : cases) {
        const std::string bad = folder_.file(std::string("later-") + std::to_string(&c - cases) + ".disk");
        c.make(bad);
        std::vector<std::string> args = {disks()[0], disks()[1], disks()[2], disks()[3], "--headless"};
        args[static_cast<size_t>(c.disk - 1)] = bad;
        const ProgramOutcome o = run_program(kProgram, run(args));
        ASSERT_FALSE(o.timed_out) << c.name << "\n" << o.log;
        EXPECT_EQ(o.status, 0) << c.name << "\n" << o.log;
        EXPECT_TRUE(has(o, std::string(c.line) + bad + c.says)) << c.name << "\n" << o.log;
        EXPECT_TRUE(has(o, "reached frame limit")) << c.name << "\n" << o.log;
    }
}

// A window that cannot start: SDL's own reason, which part did not start and what to do, at error
// level, and status 1.
TEST_F(Program, AnSdlStartFailureSaysSdlsReasonAndWhatToDo) {
    const struct {
        const char* name;
        const char* video;
        const char* audio;
        std::vector<const char*> lines;
    } cases[] = {
        {"a video driver that does not exist",
         "no-such-video",
         "dummy",
         {"error: hardware: SDL_Init: ", "no-such-video",
          "(video did not start: with no display, start with --headless"}},
        {"an audio driver that does not exist",
         "offscreen",
         "no-such-audio",
         {"error: hardware: SDL_Init: ", "no-such-audio", "(audio did not start: SDL_AUDIO_DRIVER=dummy"}},
    };
    for (const auto& c : cases) {
        ProgramRun r = run(three_disks());
        r.env["SDL_VIDEO_DRIVER"] = c.video;
        r.env["SDL_AUDIO_DRIVER"] = c.audio;
        r.unset.insert(r.unset.end(), {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER"});
        r.args.push_back("--hidden");
        const ProgramOutcome o = run_program(kProgram, r);
        ASSERT_FALSE(o.timed_out) << c.name << "\n" << o.log;
        EXPECT_TRUE(o.exited) << c.name << "\n" << o.log;
        EXPECT_EQ(o.status, 1) << c.name << "\n" << o.log;
        const size_t line_start = o.log.find(c.lines[0]);
        ASSERT_NE(line_start, std::string::npos) << c.name << "\n" << o.log;
        const std::string line = o.log.substr(line_start, o.log.find('\n', line_start) - line_start);
        for (const char* text : c.lines)
            EXPECT_NE(line.find(text), std::string::npos) << c.name << ": " << text << "\n" << o.log;
        EXPECT_TRUE(has(o, "error: app: initialization failed")) << c.name << "\n" << o.log;
    }
}

TEST_F(Program, LevelOptionStartsGameplayAtThatLevel) {
    std::vector<std::string> args = {"--level", "12"};
    for (const std::string& d : three_disks()) args.push_back(d);
    args.push_back("--headless");
    const ProgramOutcome o = run_program(kProgram, run(args));
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_TRUE(has(o, "[pc] direct-to-gameplay: entering $577000 at level 12")) << o.log;
    EXPECT_FALSE(has(o, "disk boot")) << o.log;
    EXPECT_TRUE(has(o, "info: app: stopped")) << o.log;
}

// --level outside 1-60: a larger number starts level 60; 0 or a negative number starts the boot flow and the title,
// as a start without --level does. Neither says a word about it. (A word that is not wholly a number is refused
// with the words, below.)
TEST_F(Program, LevelOutsideOneToSixtyIsBroughtIntoRange) {
    const struct {
        const char* level;
        const char* started;  // the level gameplay starts at; null: the boot flow
    } cases[] = {{"61", "60"}, {"999", "60"}, {"60", "60"}, {"1", "1"}, {"0", nullptr}, {"-1", nullptr}, {"007", "7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        std::vector<std::string> args = {"--level", c.level};
        for (const std::string& d : three_disks()) args.push_back(d);
        args.push_back("--headless");
        const ProgramOutcome o = run_program(kProgram, run(args));
        EXPECT_EQ(o.status, 0) << o.log;
        if (c.started != nullptr) {
            EXPECT_TRUE(has(o, std::string("[pc] direct-to-gameplay: entering $577000 at level ") + c.started + "\n"))
                << o.log;
            EXPECT_FALSE(has(o, "disk boot")) << o.log;
        } else {
            EXPECT_TRUE(has(o, "[pc] disk boot: game-thread flow")) << o.log;
            EXPECT_FALSE(has(o, "direct-to-gameplay")) << o.log;
        }
        EXPECT_FALSE(has(o, "warning:")) << o.log;
        EXPECT_FALSE(has(o, "error:")) << o.log;
    }
}

// Where the control channel's port comes from when more than one place names it: TOLVERCAST_HTTP in the
// environment wins over --http, and --http over the settings file.
TEST_F(Program, TheEnvironmentsHttpWinsOverTheCommandLineAndItOverTheFile) {
    const int first = test_support::free_port();
    int second = test_support::free_port();
    for (int i = 0; i < 20 && second == first; ++i) second = test_support::free_port();
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    ASSERT_NE(first, second);
    const std::string a = std::to_string(first), b = std::to_string(second);
    const struct {
        const char* what;
        std::string env, file, option, serving;
    } cases[] = {
        {"environment and --http", a, "", b, a},
        {"file and --http", "", a, b, b},
        {"environment and file", b, a, "", b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir folder;
        ProgramRun r = isolated_run(folder.path(), three_disks(), 5);
        r.args.push_back("--headless");
        if (!c.option.empty()) r.args.insert(r.args.end(), {"--http", c.option});
        if (!c.env.empty()) r.env["TOLVERCAST_HTTP"] = c.env;
        if (!c.file.empty()) test_support::write_text(folder.file("tolvercast.json"), "{\"http\": " + c.file + "}\n");
        const ProgramOutcome o = run_program(kProgram, r);
        EXPECT_EQ(o.status, 0) << o.log;
        EXPECT_TRUE(has(o, "info: control: control channel on http://127.0.0.1:" + c.serving + "/")) << o.log;
    }
}

// The words and the disks they name are checked before a window, a sound device or the setup is
// asked for: each case's line comes with a display (SDL's offscreen driver) and without one (no
// driver named, no display to find), and nothing about video comes before it. Where the game can
// still start it plays with a display and ends on the missing video without one.
TEST_F(Program, TheWordsAndDisksAreCheckedBeforeTheDisplay) {
    const std::string missing = folder_.file("nowhere");
    const std::string short2 = folder_.file("short.2"), short3 = folder_.file("short.3");
    const std::string disk2 = test_support::read_text(disks()[1]), disk3 = test_support::read_text(disks()[2]);
    test_support::write_text(short2, disk2.substr(0, 100000));
    test_support::write_text(short3, disk3.substr(0, 100000));
    const std::string cut3 = folder_.file("cut.3");
    test_support::write_text(cut3, disk3.substr(0, kWholeDiskBytes - 1));
    const std::string d1 = disks()[0], d2 = disks()[1], d3 = disks()[2], d4 = disks()[3];
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
        bool plays;  // with a display, the game starts and runs to the frame limit
    } cases[] = {
        {"no disk exists",
         {missing + "/Disk.1", missing + "/Disk.2", missing + "/Disk.3"},
         {"error: disk: cannot open " + missing + "/Disk.1: No such file or directory (Disk.1)",
          "error: disk: cannot open " + missing + "/Disk.2: No such file or directory (Disk.2)",
          "error: disk: cannot open " + missing + "/Disk.3: No such file or directory (Disk.3)"},
         false},
        {"Disk.1 missing",
         {missing + "/Disk.1", d2, d3},
         {"error: disk: cannot open " + missing + "/Disk.1: No such file or directory (Disk.1)"},
         false},
        {"Disk.2 missing",
         {d1, missing + "/Disk.2", d3},
         {"error: disk: cannot open " + missing + "/Disk.2: No such file or directory (Disk.2)"},
         true},
        {"Disk.4 missing",
         {d1, d2, d3, missing + "/Disk.4"},
         {"warning: disk: cannot open " + missing + "/Disk.4: No such file or directory (Disk.4)"},
         true},
        {"Disk.2 short",
         {d1, short2, d3},
         {"error: disk: Disk.2 " + short2 +
          " is too short: 100000 bytes, and the game reads it as a whole disk of "
          "901120 bytes"},
         true},
        {"Disk.3 short",
         {d1, d2, short3, d4},
         {"error: disk: Disk.3 " + short3 +
          " is too short: 100000 bytes, and the game reads it as a whole disk of "
          "901120 bytes"},
         true},
        {"Disk.3 a byte short",
         {d1, d2, cut3},
         {"error: disk: Disk.3 " + cut3 +
          " is too short: 901119 bytes, and the game reads it as a whole disk of "
          "901120 bytes"},
         true},
        {"a fifth path",
         {d1, d2, d3, d4, "Disk.5"},
         {"error: app: 'Disk.5' would be a fifth disk path: the game takes Disk.1 to Disk.4 and no more"},
         false},
        {"--level last",
         {d1, d2, d3, "--level"},
         {"error: app: --level stands last without its value: give a level number after it"},
         false},
        {"--load last",
         {d1, d2, d3, "--load"},
         {"error: app: --load stands last without its value: give a savestate file after it"},
         false},
        {"--http last",
         {d1, d2, d3, "--http"},
         {"error: app: --http stands last without its value: give a port number from 1 to 65535 after it"},
         false},
        {"--level last, no disk paths",
         {"--level"},
         {"error: app: --level stands last without its value: give a level number after it"},
         false},
        {"--level 5x",
         {"--level", "5x", d1, d2, d3},
         {"error: app: --level needs a whole level number, not '5x'"},
         false},
        {"--level abc, no disk paths",
         {"--level", "abc"},
         {"error: app: --level needs a whole level number, not 'abc'"},
         false},
        {"--level in another base",
         {d1, d2, d3, "--level", "0x5"},
         {"error: app: --level needs a whole level number, not '0x5'"},
         false},
        {"--http 5x",
         {d1, d2, d3, "--http", "5x"},
         {"error: app: --http needs a port number from 1 to 65535, not '5x'"},
         false},
    };
    for (const bool display : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (display ? ", offscreen display" : ", no display"));
            ProgramRun r = run(c.args);
            r.env["SDL_AUDIO_DRIVER"] = "dummy";
            r.unset.insert(r.unset.end(), {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "DISPLAY", "WAYLAND_DISPLAY"});
            if (display) {
                r.env["SDL_VIDEO_DRIVER"] = "offscreen";
                // No such render driver: the present backend's software fallback, which the address sanitizer's
                // leak count accepts (SDL's default GL renderer leaks by it).
                r.env["SDL_RENDER_DRIVER"] = "nonexistent";
                r.args.insert(r.args.begin(), "--hidden");  // before the words, so that the last stays last
            } else {
                r.unset.push_back("SDL_VIDEO_DRIVER");
            }
            const ProgramOutcome o = run_program(kProgram, r);
            ASSERT_FALSE(o.timed_out) << o.log;
            EXPECT_TRUE(o.exited) << o.log;
            EXPECT_EQ(o.status, c.plays && display ? 0 : 1) << o.log;
            for (const std::string& line : c.lines) {
                const size_t at = o.log.find(line + "\n");
                EXPECT_NE(at, std::string::npos) << line << "\n" << o.log;
                // Said before anything about the display or the setup.
                for (const char* later : {"hardware:", "setup:", "video"}) {
                    EXPECT_LT(at, o.log.find(later)) << later << "\n" << o.log;
                }
            }
            EXPECT_EQ(has(o, "reached frame limit"), c.plays && display) << o.log;
            if (c.plays && !display) {
                EXPECT_TRUE(has(o, "(video did not start")) << o.log;
            }
        }
    }
}

// crash_log in the settings file names the crash file when the environment does not, and the start's line names
// that file; TOLVERCAST_CRASH_LOG still wins over it.
TEST_F(Program, TheSettingsFilesCrashLogNamesTheCrashFile) {
    const std::string from_file = folder_.file("from-file.log");
    test_support::write_text(folder_.file("tolvercast.json"), "{\"crash_log\": \"" + from_file + "\"}\n");
    for (const bool environment : {false, true}) {
        SCOPED_TRACE(environment ? "TOLVERCAST_CRASH_LOG set too" : "the file alone");
        ProgramRun r = run(three_disks());
        r.args.push_back("--headless");
        if (!environment) {
            r.env.erase("TOLVERCAST_CRASH_LOG");
            r.unset.push_back("TOLVERCAST_CRASH_LOG");
        }
        const ProgramOutcome o = run_program(kProgram, r);
        EXPECT_EQ(o.status, 0) << o.log;
        const std::string named = environment ? folder_.file("crash.log") : from_file;
        EXPECT_TRUE(has(o, "info: app: crash reports append to " + named + "\n")) << o.log;
        EXPECT_TRUE(std::filesystem::exists(named)) << o.log;
    }
}

// What the start says of the crash file: the file it appends to when one is open, a warning naming a crash_log
// (environment or settings file) it cannot open and why, and nothing of crash files when none was asked for.
TEST_F(Program, TheStartSaysOfACrashFileOnlyWhatWasAsked) {
    const std::string missing = folder_.file("missing/crash.log");
    const std::string folder = folder_.file("a-folder");
    std::filesystem::create_directories(folder);
    const struct {
        const char* what;
        std::string environment, file;  // empty: unset
        std::string line;               // empty: no line about crash files at all
    } cases[] = {
        {"none asked", "", "", ""},
        {"a path in a missing folder", missing, "",
         "warning: app: cannot open the crash log " + missing +
             ": No such file or directory; crash reports go to standard error only\n"},
        {"a folder in the settings file", "", folder,
         "warning: app: cannot open the crash log " + folder +
             ": Is a directory; crash reports go to standard error "
             "only\n"},
        {"one that opens", folder_.file("crash.log"), "",
         "info: app: crash reports append to " + folder_.file("crash.log") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun r = run(three_disks());
        r.args.push_back("--headless");
        r.env.erase("TOLVERCAST_CRASH_LOG");
        if (c.environment.empty()) {
            r.unset.push_back("TOLVERCAST_CRASH_LOG");
        } else {
            r.env["TOLVERCAST_CRASH_LOG"] = c.environment;
        }
        std::filesystem::remove(folder_.file("tolvercast.json"));
        if (!c.file.empty())
            test_support::write_text(folder_.file("tolvercast.json"), "{\"crash_log\": \"" + c.file + "\"}\n");
        const ProgramOutcome o = run_program(kProgram, r);
        EXPECT_EQ(o.status, 0) << o.log;
        if (c.line.empty()) {
            EXPECT_FALSE(has(o, "crash")) << o.log;
        } else {
            std::string rest = o.log;
            const size_t at = rest.find(c.line);
            ASSERT_NE(at, std::string::npos) << o.log;
            rest.erase(at, c.line.size());
            EXPECT_EQ(rest.find("crash"), std::string::npos) << o.log;
        }
    }
}

// A control port another program holds: the start says so in those words, and the game plays on without its channel.
TEST_F(Program, ABusyControlPortIsNamedAsInUseByAnotherProgram) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    std::vector<std::string> args = three_disks();
    args.insert(args.end(), {"--headless", "--http", port});
    const ProgramOutcome o = run_program(kProgram, run(args));
    ::close(holder);
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_TRUE(has(o, "could not bind loopback listener: port " + port + " is in use by another program")) << o.log;
    EXPECT_FALSE(has(o, "socket error")) << o.log;
    EXPECT_TRUE(has(o, "reached frame limit")) << o.log;
}

TEST_F(Program, LoadOfAMissingOrBadSavestateExitsWithStatusOne) {
    test_support::write_text(folder_.file("bad.sav"), "not a savestate");
    for (const std::string& file : {folder_.file("missing.sav"), folder_.file("bad.sav")}) {
        std::vector<std::string> args = three_disks();
        args.insert(args.end(), {"--headless", "--load", file});
        const ProgramOutcome o = run_program(kProgram, run(args));
        EXPECT_TRUE(o.exited) << o.log;
        EXPECT_EQ(o.status, 1) << o.log;
        EXPECT_TRUE(has(o, "error: savestate: load failed: " + file)) << o.log;
        EXPECT_FALSE(has(o, "resuming from")) << o.log;
        EXPECT_FALSE(has(o, "stopped")) << o.log;
    }
}

// A savestate made by a first run of the same libraries: gameplay brought up headless on the
// disks, a few frames stepped, saved; the program then loads it over its own start.
TEST_F(Program, LoadOfAGoodSavestateResumesAndRunsToTheLimit) {
    const std::string file = folder_.file("good.sav");
    const auto first = test_support::run_in_child([&] {
        setenv("TOLVERCAST_CONFIG", folder_.file("first.json").c_str(), 1);
        setenv("TOLVERCAST_NO_PACE", "1", 1);
        hw_request_headless();
        const std::vector<std::string> paths = three_disks();
        const char* p[3] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
        if (pc_init_to_gameplay(p, 3, 5) != 0) return 10;
        for (int i = 0; i < 5; ++i) {
            if (pc_step() != 0) return 11;
        }
        if (guest_get32(g_mem + 0x577A00) == 0) return 12;  // the gameplay loop counted frames
        const int saved = pc_savestate(file.c_str());
        pc_fini();
        return saved == 0 ? 0 : 13;
    });
    ASSERT_TRUE(first.exited && first.status == 0) << first.status << "\n" << first.err;

    std::vector<std::string> args = {"--headless", "--level", "1", "--load", file};
    for (const std::string& d : three_disks()) args.push_back(d);
    const ProgramOutcome o = run_program(kProgram, run(args));
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_TRUE(has(o, "[pc] loadstate <- " + file)) << o.log;
    EXPECT_TRUE(has(o, "info: savestate: resuming from " + file)) << o.log;
    EXPECT_TRUE(has(o, "info: app: stopped")) << o.log;
}

// SIGTERM and SIGINT on a running program: program_ends_test, with the other normal ends.

// A window on SDL's offscreen video driver with the dummy audio driver: with SDL's default
// renderer there (GL through EGL), and with none (a render driver that does not exist), which
// gives the present backend's software fallback. The GL driver leaks by the address
// sanitizer's count, so the sanitizer build runs the fallback only.
TEST_F(Program, WindowedRunOnTheOffscreenDriverStopsAtTheFrameLimit) {
    const char* const render_drivers[] = {
        "nonexistent",
#if !defined(__SANITIZE_ADDRESS__)
        nullptr,
#endif
    };
    for (const char* render_driver : render_drivers) {
        const std::string name = render_driver != nullptr ? render_driver : "default";
        ProgramRun r = run(three_disks());
        r.env["SDL_VIDEO_DRIVER"] = "offscreen";
        r.env["SDL_AUDIO_DRIVER"] = "dummy";
        r.unset.insert(r.unset.end(), {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "DISPLAY", "WAYLAND_DISPLAY"});
        if (render_driver != nullptr) {
            r.env["SDL_RENDER_DRIVER"] = render_driver;
        } else {
            r.unset.push_back("SDL_RENDER_DRIVER");
        }
        r.args.push_back("--hidden");
        const ProgramOutcome o = run_program(kProgram, r);
        ASSERT_FALSE(o.timed_out) << name << "\n" << o.log;
        EXPECT_EQ(o.status, 0) << name << "\n" << o.log;
        EXPECT_TRUE(has(o, "reached frame limit " + std::to_string(kFrameLimit))) << name << "\n" << o.log;
        EXPECT_TRUE(has(o, "info: app: stopped")) << name << "\n" << o.log;
    }
}

// No disk paths and an empty data folder: the setup screen opens in a window (on the offscreen driver) and waits
// for the player. SDL turns SIGTERM into a quit event, which dismisses the screen: no set, status 1.
TEST_F(Program, WithoutDiskPathsTheSetupScreenOpens) {
    ProgramRun r = run({});
    r.env["SDL_VIDEO_DRIVER"] = "offscreen";
    r.unset.insert(r.unset.end(), {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY", "TOLVERCAST_LIMIT"});
    r.env.erase("TOLVERCAST_LIMIT");
    r.deadline = std::chrono::milliseconds(30000);
    bool sent = false;
    r.on_output = [&](pid_t pid, const std::string& log) {
        if (!sent && log.find("info: setup: the setup screen is open") != std::string::npos) {
            sent = true;
            ::kill(pid, SIGTERM);
        }
    };
    const ProgramOutcome o = run_program(kProgram, r);
    ASSERT_TRUE(sent) << o.log;
    EXPECT_FALSE(o.timed_out) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_TRUE(has(o,
                    "error: setup: the setup screen closed without a disk set (setup was dismissed before a disk "
                    "set was provided)"))
        << o.log;
    EXPECT_FALSE(has(o, "stopped")) << o.log;
    EXPECT_TRUE(std::filesystem::is_directory(folder_.file("config") + "/tolvercast")) << o.log;
    EXPECT_FALSE(has(o, "disk boot")) << o.log;
}

// A build without a disk identity (the one the tests build), started without disk paths and without a display,
// whose data folder remembers a set: the set cannot pass, and the log says that the build has no identity and
// what to do, before the line that the disk setup needs a display. Status 1.
TEST_F(Program, ARememberedSetOnABuildWithoutAnIdentitySaysSoWithoutADisplay) {
    namespace platform = tolvercast::platform;
    if (platform::identity_configured()) GTEST_SKIP() << "this build was given a disk identity";
    ASSERT_NO_FATAL_FAILURE(remember_synthetic_set());

    ProgramRun r = run({});
    r.env["TOLVERCAST_HEADLESS"] = "1";
    r.env["SDL_VIDEO_DRIVER"] = "no-such-driver";
    r.unset.erase(std::remove(r.unset.begin(), r.unset.end(), "TOLVERCAST_HEADLESS"), r.unset.end());
    const ProgramOutcome o = run_program(kProgram, r);
    ASSERT_FALSE(o.timed_out) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 1) << o.log;
    const std::size_t identity =
        o.log.find("warning: setup: the remembered disk set cannot be used: " + std::string(platform::kNoIdentityText));
    const std::size_t display = o.log.find("error: setup: the video subsystem did not start: ");
    ASSERT_NE(identity, std::string::npos) << o.log;
    ASSERT_NE(display, std::string::npos) << o.log;
    EXPECT_LT(identity, display) << o.log;
    EXPECT_FALSE(has(o, "disk boot")) << o.log;
}

// A remembered set this build refuses (it has no disk identity): the setup screen opens on the offscreen driver, and
// closed without a set, its line names the refusal the start logged, not a plain dismissal.
TEST_F(Program, TheSetupScreenClosedAfterARefusalNamesTheRefusal) {
    namespace platform = tolvercast::platform;
    if (platform::identity_configured()) GTEST_SKIP() << "this build was given a disk identity";
    ASSERT_NO_FATAL_FAILURE(remember_synthetic_set());
    ProgramRun r = run({});
    r.env["SDL_VIDEO_DRIVER"] = "offscreen";
    r.unset.insert(r.unset.end(), {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"});
    r.deadline = std::chrono::milliseconds(30000);
    bool sent = false;
    r.on_output = [&](pid_t pid, const std::string& log) {
        if (!sent && log.find("info: setup: the setup screen is open") != std::string::npos) {
            sent = true;
            ::kill(pid, SIGTERM);
        }
    };
    const ProgramOutcome o = run_program(kProgram, r);
    ASSERT_TRUE(sent) << o.log;
    EXPECT_EQ(o.status, 1) << o.log;
    const std::string refusal = "the remembered disk set cannot be used: " + std::string(platform::kNoIdentityText);
    EXPECT_TRUE(has(o, "warning: setup: " + refusal + "\n")) << o.log;
    EXPECT_TRUE(has(o, "error: setup: the setup screen closed without a disk set (" + refusal + ")")) << o.log;
    EXPECT_FALSE(has(o, "dismissed before a disk set was provided")) << o.log;
}

// A remembered set in the private data folder (installed through the selection store, as the screen would):
// no disk paths, no video driver that works, headless, and the game runs to the frame limit. This build of the
// program knows the synthetic disks' identity.
TEST_F(Program, ARememberedSetStartsTheGameWithoutVideo) {
    namespace platform = tolvercast::platform;
    ASSERT_NO_FATAL_FAILURE(remember_synthetic_set());

    ProgramRun r = run({});
    r.env["TOLVERCAST_HEADLESS"] = "1";
    r.env["TOLVERCAST_LIMIT"] = "50";
    r.env["SDL_VIDEO_DRIVER"] = "no-such-driver";
    r.unset.erase(std::remove(r.unset.begin(), r.unset.end(), "TOLVERCAST_HEADLESS"), r.unset.end());
    const ProgramOutcome o = run_program(kSyntheticProgram, r);
    ASSERT_FALSE(o.timed_out) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_FALSE(has(o, "setup:")) << o.log;
    EXPECT_TRUE(has(o, "[pc] disk boot: game-thread flow")) << o.log;
    EXPECT_TRUE(has(o, "info: test: reached frame limit 50")) << o.log;
    EXPECT_TRUE(has(o, "info: app: stopped")) << o.log;
}

}  // namespace
