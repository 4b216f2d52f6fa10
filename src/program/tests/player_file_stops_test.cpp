// How the built program ends while player files are being written: a folder lock another process holds fails the
// write after a few seconds (the line and the toast) and never blocks the end; a stop signal runs no frame after
// it while the pending write drains; a run of changes of one file waits for one write at the end; and a stop
// signal after the first request ends a process whose write hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "testing/child_process.h"

namespace {

using program_test::at_level;

namespace fs = std::filesystem;
using program_test::count_of;
using program_test::curl;
using program_test::in_gameplay_at;
using program_test::json_number;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::reaches;
using program_test::state_of;
using test_support::read_text;

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

LiveOptions slow_disk(const char* fsync_ms, bool paced) {
    LiveOptions options;
    options.env = {{"LD_PRELOAD", SLOW_FSYNC_LIBRARY},
                   {"SLOW_FSYNC_MS", fsync_ms},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"TOLVERCAST_NO_PACE", paced ? "0" : "1"}};
    return options;
}

// The menu's steps, each sent once the one before it was taken; false when the channel stopped answering.
bool menu_steps(int port, const std::vector<std::string>& steps) {
    for (const std::string& step : steps)
        if (curl(port, "/menu?nav=" + step).status != 200) return false;
    return true;
}

bool menu_open(int port) {
    return curl(port, "/menu").status == 200 &&
           reaches([&] { return curl(port, "/menu?show=1").body.rfind("{\"menu\":1,", 0) == 0; });
}

// GAME SPEED stepped once from the pause menu, which is closed again; false when the channel stopped answering.
bool change_game_speed(int port) {
    return menu_open(port) && menu_steps(port, {"down", "select", "down", "select"}) &&
           curl(port, "/menu").status == 200;
}

// Another process holding the lock on a folder, as a copy of the program stopped while it writes does.
class FolderLockHolder {
public:
    explicit FolderLockHolder(const std::string& folder) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            for (;;) ::pause();
        }
        char byte = 0;
        held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~FolderLockHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    FolderLockHolder(const FolderLockHolder&) = delete;
    FolderLockHolder& operator=(const FolderLockHolder&) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

constexpr char kLockHeld[] = "the folder's lock is held by another process; gave up after 3 s";

// With the folder's lock held by another process for the whole run, a settings change and a completion each fail
// after the limit with the "cannot write" line and the toast; and the end (QUIT TO DESKTOP, the frame limit) comes
// though a write of the locked folder is still pending when it is asked for.
TEST(PlayerFileStops, ALockHeldByAnotherProcessFailsTheWriteAndNeverBlocksTheEnd) {
    struct Row {
        const char* what;
        int frame_limit;  // paced, so some 15 s; the game is held while the write waits for the lock
        std::map<std::string, std::string> env;
        std::function<bool(LiveProgram&)> act;
        std::function<std::string(const LiveProgram&)> line;
        // Asks for the end with a write of the locked folder pending.
        std::function<void(LiveProgram&)> end;
        const char* end_line;
    };
    const auto completes = [](LiveProgram& p) {
        return curl(p.port(), "/complete").body == "level complete triggered\n" && in_gameplay_at(p, 4);
    };
    const std::vector<Row> rows = {
        {"a settings change, then QUIT TO DESKTOP",
         0,
         // The profile lives in a folder of its own, unlocked, on a slow disk, written beside the settings' wait.
         {{"TOLVERCAST_PROFILE", "unlocked/profile.json"},
          {"LD_PRELOAD", SLOW_FSYNC_LIBRARY},
          {"SLOW_FSYNC_MS", "3000"},
          {"ASAN_OPTIONS", "verify_asan_link_order=0"}},
         [](LiveProgram& p) { return change_game_speed(p.port()); },
         [](const LiveProgram& p) {
             return "error: config: cannot write " + p.file("tolvercast.json") + ": " + kLockHeld;
         },
         [&](LiveProgram& p) {
             const int port = p.port();
             EXPECT_TRUE(completes(p));
             EXPECT_TRUE(menu_open(port));
             // GAME SPEED, then back to the first page and up to QUIT TO DESKTOP.
             EXPECT_TRUE(menu_steps(port, {"down", "select", "down", "select", "back", "up", "up", "select"}));
         },
         "deferred menu action 4"},
        {"/complete, then the frame limit",
         750,
         {},
         completes,
         [](const LiveProgram&) {
             return std::string("error: profile: [profile] cannot write profile.json: ") + kLockHeld;
         },
         [](LiveProgram& p) {
             // GAME SPEED stepped until the limit ends the run: one step a request, each a write of the locked
             // folder that waits behind the one before.
             const int port = p.port();
             EXPECT_TRUE(menu_open(port));
             EXPECT_TRUE(menu_steps(port, {"down", "select", "down"}));
             while (!p.ends_within(std::chrono::seconds(0)) && p.log().find("reached frame limit") == std::string::npos)
                 (void)curl(port, "/menu?nav=select");
         },
         "reached frame limit 750"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LiveOptions options;
        options.env = row.env;
        options.env["TOLVERCAST_NO_PACE"] = "0";
        LiveProgram program(
            kProgram, at_level(3), row.frame_limit,
            [](const std::string& folder) { fs::create_directory(folder + "/unlocked"); }, options);
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log().substr(0, 4000);
        ASSERT_TRUE(in_gameplay_at(program, 3)) << program.log().substr(0, 4000);
        FolderLockHolder holder(fs::path(program.file("tolvercast.json")).parent_path());
        ASSERT_TRUE(holder.held());

        const auto asked = Clock::now();
        ASSERT_TRUE(row.act(program)) << program.log().substr(0, 4000);
        // Held meanwhile: the toast cannot go, nor the frame limit come, before they are looked at.
        ASSERT_EQ(curl(program.port(), "/pause").status, 200);
        ASSERT_TRUE(program.wait_for(row.line(program))) << program.log().substr(0, 4000);
        const double failed_after = seconds_since(asked);
        EXPECT_GE(failed_after, 2.9) << "waited for the lock";
        EXPECT_EQ(json_number(state_of(program), "ui", "toast"), 1);
        ASSERT_EQ(curl(program.port(), "/resume").status, 200);

        const auto ending = Clock::now();
        row.end(program);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(program.ends_within(std::chrono::seconds(30))) << program.log().substr(0, 4000);
        const double ended_after = seconds_since(ending);
        const auto outcome = program.wait_end();
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
        // A write of the locked folder was still pending at the end: its failure comes after the end's line (after
        // 3 s, or at once when the end already gave up on the holder).
        const size_t end_at = outcome.log.find(row.end_line);
        ASSERT_NE(end_at, std::string::npos) << outcome.log.substr(0, 4000);
        EXPECT_NE(outcome.log.find("the folder's lock is held by another process; gave up after ", end_at),
                  std::string::npos)
            << outcome.log.substr(end_at, 4000);
        EXPECT_EQ(count_of(outcome.log, "info: app: stopped"), 1u) << outcome.log.substr(0, 4000);
        std::printf("%s: the write failed %.2f s after it was asked for; the end came %.2f s after it was asked\n",
                    row.what, failed_after, ended_after);
    }
}

// SIGTERM with a write pending on a slow disk (fsync 3 s): no frame runs after the signal and the game takes no
// further change (a completion asked for afterwards is never written), the pending write lands, and the program
// ends with it.
TEST(PlayerFileStops, AStopSignalRunsNoFrameWhileTheWriteDrains) {
    LiveProgram program(kProgram, at_level(1), 0, nullptr, slow_disk("3000", true));
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(in_gameplay_at(program, 1)) << program.log();
    ASSERT_EQ(curl(program.port(), "/complete").body, "level complete triggered\n");
    ASSERT_TRUE(in_gameplay_at(program, 2)) << program.log().substr(0, 4000);
    ASSERT_FALSE(fs::exists(program.file("profile.json"))) << "still being written";

    program.stop();
    const auto signalled = Clock::now();
    // Asked after the signal: a frame that ran would answer with a later frame, a completion would be written.
    (void)curl(program.port(), "/complete", "-m 3");
    std::vector<long long> frames;
    while (!program.ends_within(std::chrono::seconds(0)) && seconds_since(signalled) < 60) {
        const program_test::Reply reply = curl(program.port(), "/state", "-m 3");
        if (reply.status == 200) frames.push_back(json_number(reply.body, "", "frame"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(program.ends_within(std::chrono::seconds(60)));
    const double ended_after = seconds_since(signalled);
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
    if (!frames.empty()) {
        EXPECT_LE(*std::max_element(frames.begin(), frames.end()) - *std::min_element(frames.begin(), frames.end()), 1)
            << frames.size() << " replies after the signal";
    }
    EXPECT_NE(outcome.log.find("[profile] level 1 completed"), std::string::npos) << outcome.log.substr(0, 4000);
    EXPECT_EQ(outcome.log.find("[profile] level 2 completed"), std::string::npos) << outcome.log.substr(0, 4000);
    EXPECT_EQ(read_text(program.file("profile.json")), "{\n  \"completed\": [1]\n}\n");
    std::printf(
        "fsync 3 s: SIGTERM with the profile's write pending ended the program %.2f s later (%zu /state "
        "replies after the signal)\n",
        ended_after, frames.size());
}

// Twenty changes of GAME SPEED and one of MATCH DISPLAY, then QUIT TO DESKTOP, on a disk whose fsync takes 1 s (a
// write takes two): the changes queued behind the running write go out in one, so the quit waits for at most two
// writes, and the file holds the last value of each key.
TEST(PlayerFileStops, ARunOfChangesWaitsForOneWriteAtTheQuit) {
    LiveProgram program(
        kProgram, at_level(3), 0,
        [](const std::string& folder) {
            test_support::write_text(folder + "/tolvercast.json", "{\n  \"pace_to_display\": \"off\"\n}\n");
        },
        slow_disk("1000", false));
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(in_gameplay_at(program, 3)) << program.log();
    const int port = program.port();
    const auto first = Clock::now();
    ASSERT_TRUE(menu_open(port));
    std::vector<std::string> steps{"down", "select", "down"};
    for (int i = 0; i < 20; ++i) steps.push_back("select");  // normal, turbo, hyper, normal, ...: ends at hyper
    steps.insert(steps.end(), {"down", "select"});           // MATCH DISPLAY: off to free
    ASSERT_TRUE(menu_steps(port, steps));
    ASSERT_TRUE(menu_steps(port, {"down", "down", "down", "down", "down", "select", "down", "down", "down"}));
    const double changes_took = seconds_since(first);
    const auto quit = Clock::now();
    ASSERT_TRUE(menu_steps(port, {"select"}));
    ASSERT_TRUE(program.ends_within(std::chrono::seconds(60))) << program.log().substr(0, 4000);
    const double ended_after = seconds_since(quit);
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
    EXPECT_NE(outcome.log.find("deferred menu action 4"), std::string::npos) << outcome.log.substr(0, 4000);
    // Two writes of 2 s each at most, with room for a busy machine; one write a change would take 40 s.
    EXPECT_LT(ended_after, 12.0);
    const std::string settings = read_text(program.file("tolvercast.json"));
    EXPECT_NE(settings.find("\"game_speed\": \"hyper\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"pace_to_display\": \"free\""), std::string::npos) << settings;
    EXPECT_EQ(outcome.log.find("cannot write"), std::string::npos) << outcome.log.substr(0, 4000);
    std::printf("fsync 1 s: 21 changes in %.2f s, then QUIT TO DESKTOP: the program ended %.2f s after the quit\n",
                changes_took, ended_after);
}

// A write that hangs (fsync held for two minutes): the end asked for first (a stop signal, QUIT TO DESKTOP) waits
// for it, and a stop signal after it ends the program at once, naming the level it leaves unsaved.
TEST(PlayerFileStops, ASecondRequestEndsAProcessWhoseWriteHangs) {
    struct Row {
        const char* first;
        std::function<void(LiveProgram&)> end;
    };
    const std::vector<Row> rows = {
        {"SIGTERM", [](LiveProgram& p) { p.stop(); }},
        {"QUIT TO DESKTOP",
         [](LiveProgram& p) {
             EXPECT_TRUE(menu_open(p.port()));
             EXPECT_TRUE(menu_steps(p.port(), {"down", "down", "down", "down", "select"}));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first);
        LiveProgram program(kProgram, at_level(3), 0, nullptr, slow_disk("120000", false));
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
        ASSERT_TRUE(in_gameplay_at(program, 3)) << program.log();
        ASSERT_EQ(curl(program.port(), "/complete").body, "level complete triggered\n");
        // The write stands in its fsync once its temporary is there.
        ASSERT_TRUE(reaches([&] {
            for (const auto& entry : fs::directory_iterator(fs::path(program.file("profile.json")).parent_path()))
                if (entry.path().filename().native().find(".kestov-partial-") != std::string::npos) return true;
            return false;
        }));
        row.end(program);
        EXPECT_FALSE(program.ends_within(std::chrono::seconds(1))) << "the first request waits for the write";
        program.stop();
        const auto second = Clock::now();
        EXPECT_TRUE(program.ends_within(std::chrono::seconds(10))) << "the second request ends it";
        const double ended_after = seconds_since(second);
        const auto outcome = program.wait_end();
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
        EXPECT_FALSE(fs::exists(program.file("profile.json")));
        EXPECT_NE(outcome.log.find("error: app: not saved: profile.json (level 3)"), std::string::npos)
            << outcome.log.substr(0, 4000);
        std::printf("a hung write, %s first: a stop signal ended the program %.2f s later\n", row.first, ended_after);
    }
}

}  // namespace
