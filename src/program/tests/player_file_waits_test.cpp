// The waits around the player's files in the built program: an end behind a lock holder at work waits for the
// files one limit in all, a quick-save is written while the profile waits for its folder's lock, a level is merged
// into the profile as it then is (a hand reset stays) and said once, and a quick-load during a slow save's write
// loads that save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "testing/child_process.h"

namespace {

using program_test::at_level;
using program_test::guest_byte;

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
using test_support::write_text;

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;
constexpr const char* kSaved = "[pc] savestate -> logs/savestate.bin (gameplay_active=1 overlay=0)";
constexpr const char* kLoaded = "[pc] loadstate <- logs/savestate.bin (gameplay_active=1 overlay=0 at_resume=1)";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Another process holding the lock on a folder until it goes; at work (a file of its own made and renamed in the
// folder every 100 ms, as a copy writing there does) or doing nothing (a copy stopped while it writes).
class FolderLockHolder {
public:
    FolderLockHolder(const std::string& folder, bool at_work) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            const std::string partial = folder + "/holder.partial";
            const std::string done = folder + "/holder.txt";
            for (unsigned n = 0;; ++n) {
                if (!at_work) {
                    ::pause();
                    continue;
                }
                const int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (out >= 0) {
                    (void)!::write(out, &n, sizeof n);
                    ::close(out);
                    (void)::rename(partial.c_str(), done.c_str());
                }
                const timespec pause{0, 100000000};
                ::nanosleep(&pause, nullptr);
            }
        }
        char byte = 0;
        held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~FolderLockHolder() { let_go(); }
    FolderLockHolder(const FolderLockHolder&) = delete;
    FolderLockHolder& operator=(const FolderLockHolder&) = delete;
    bool held() const { return held_; }
    void let_go() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

std::string folder_of(const LiveProgram& program) { return fs::path(program.file("tolvercast.json")).parent_path(); }

// GAME SPEED stepped once from the pause menu, which is closed again.
bool change_game_speed(int port) {
    if (curl(port, "/menu").status != 200 ||
        !reaches([&] { return curl(port, "/menu?show=1").body.rfind("{\"menu\":1,", 0) == 0; }))
        return false;
    for (const char* step : {"down", "select", "down", "select"})
        if (curl(port, std::string("/menu?nav=") + step).status != 200) return false;
    return curl(port, "/menu").status == 200;
}

bool completes(LiveProgram& program, int level) {
    return curl(program.port(), "/complete").body == "level complete triggered\n" && in_gameplay_at(program, level + 1);
}

// SIGTERM with a settings change and a completed level waiting for the folder's lock that another process holds
// while it works in the folder: the end waits for the files one limit in all (30 s), not one a file and a try, and
// names what it could not write.
TEST(PlayerFileWaits, AnEndBehindABusyLockHolderWaitsOneLimitInAll) {
    LiveProgram program(kProgram, at_level(3), 0);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(in_gameplay_at(program, 3)) << program.log();
    FolderLockHolder holder(folder_of(program), true);
    ASSERT_TRUE(holder.held());
    ASSERT_TRUE(change_game_speed(program.port())) << program.log().substr(0, 4000);
    ASSERT_TRUE(completes(program, 3)) << program.log().substr(0, 4000);

    program.stop();
    const auto signalled = Clock::now();
    ASSERT_TRUE(program.ends_within(std::chrono::seconds(110))) << program.log().substr(0, 4000);
    const double ended_after = seconds_since(signalled);
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
    // The limit and room for a busy machine; a wait a file and a try took four times the limit.
    EXPECT_LT(ended_after, 50.0) << outcome.log.substr(0, 6000);
    EXPECT_NE(outcome.log.find("error: app: not saved: " + program.file("tolvercast.json") + " (game_speed)"),
              std::string::npos)
        << outcome.log.substr(0, 6000);
    EXPECT_NE(outcome.log.find("error: app: not saved: profile.json (level 3)"), std::string::npos)
        << outcome.log.substr(0, 6000);
    std::printf(
        "behind a lock holder at work, SIGTERM with a setting and a level pending ended the program %.2f s "
        "later\n",
        ended_after);
}

// A completed level waits for the working folder's lock (another process holds it at work there): a quick-save,
// whose folder takes no lock, is on disk at once meanwhile; the level lands once the holder lets go.
TEST(PlayerFileWaits, AQuickSaveIsWrittenWhileTheProfileWaitsForItsLock) {
    LiveProgram program(kProgram, at_level(1), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(in_gameplay_at(program, 1)) << program.log();
    FolderLockHolder holder(folder_of(program), true);
    ASSERT_TRUE(holder.held());
    ASSERT_TRUE(completes(program, 1)) << program.log().substr(0, 4000);
    ASSERT_TRUE(reaches([&] { return json_number(state_of(program), "", "saveable") == 1; }));
    ASSERT_EQ(curl(port, "/save").body, "save queued\n");
    const auto asked = Clock::now();
    ASSERT_TRUE(program.wait_for(kSaved, std::chrono::seconds(60))) << program.log().substr(0, 4000);
    const double saved_after = seconds_since(asked);
    const bool profile_waited = !fs::exists(program.file("profile.json"));
    holder.let_go();
    EXPECT_TRUE(profile_waited) << "the profile's write waited for the lock meanwhile";
    // A try before the holder left may have given up: the writer tries again by itself.
    EXPECT_TRUE(reaches([&] { return fs::exists(program.file("profile.json")); }));
    EXPECT_LT(saved_after, 10.0) << program.log().substr(0, 4000);
    program.stop();
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
    EXPECT_EQ(read_text(program.file("profile.json")), "{\n  \"completed\": [1]\n}\n");
    std::printf("a quick-save during the profile's lock wait was on disk %.2f s after /save\n", saved_after);
}

// A level is merged into the profile as it is then: a level whose first write gave up on the lock is written by a
// retry and said once; a hand reset while the game runs stays, and the next level alone joins it.
TEST(PlayerFileWaits, ALevelIsMergedIntoTheProfileAsItIsAndSaidOnce) {
    LiveProgram program(kProgram, at_level(1), 0);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(in_gameplay_at(program, 1)) << program.log();
    {
        FolderLockHolder holder(folder_of(program), false);
        ASSERT_TRUE(holder.held());
        ASSERT_TRUE(completes(program, 1)) << program.log().substr(0, 4000);
        ASSERT_TRUE(program.wait_for("[profile] cannot write profile.json")) << program.log().substr(0, 4000);
    }
    ASSERT_TRUE(program.wait_for("profile.json written after")) << program.log().substr(0, 4000);
    EXPECT_EQ(read_text(program.file("profile.json")), "{\n  \"completed\": [1]\n}\n");
    const std::string reset = "{\n  \"completed\": [],\n  \"note\": \"reset by hand\"\n}\n";
    write_text(program.file("profile.json"), reset);
    ASSERT_TRUE(completes(program, 2)) << program.log().substr(0, 4000);
    ASSERT_TRUE(program.wait_for("[profile] level 2 completed")) << program.log().substr(0, 4000);
    program.stop();
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
    EXPECT_EQ(read_text(program.file("profile.json")), "{\n  \"completed\": [2],\n  \"note\": \"reset by hand\"\n}\n");
    EXPECT_EQ(count_of(outcome.log, "[profile] level 1 completed"), 1u) << outcome.log.substr(0, 4000);
    EXPECT_EQ(count_of(outcome.log, "[profile] level 2 completed"), 1u) << outcome.log.substr(0, 4000);
}

// Every fsync 1 s late: a quick-load asked while a quick-save is being written (an older save on disk) loads the
// save being written. Nothing is asked between them (a poke would wait for the save).
TEST(PlayerFileWaits, AQuickLoadDuringASlowSavesWriteLoadsThatSave) {
    LiveOptions options;
    options.env = {
        {"LD_PRELOAD", SLOW_FSYNC_LIBRARY}, {"SLOW_FSYNC_MS", "1000"}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    LiveProgram program(kProgram, at_level(1), 0, nullptr, options);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(in_gameplay_at(program, 1)) << program.log();
    ASSERT_TRUE(reaches([&] { return json_number(state_of(program), "", "saveable") == 1; }));
    ASSERT_TRUE(program_test::hold(program)) << program.log();
    ASSERT_EQ(curl(port, "/poke?addr=7FFF10&val=11").status, 200);
    ASSERT_EQ(curl(port, "/save").body, "save queued\n");
    ASSERT_TRUE(program_test::step(program, 1)) << program.log();
    ASSERT_TRUE(program.wait_for(kSaved, std::chrono::seconds(60))) << program.log();

    ASSERT_EQ(curl(port, "/poke?addr=7FFF10&val=5A").status, 200);
    ASSERT_EQ(curl(port, "/save").body, "save queued\n");
    ASSERT_TRUE(program_test::step(program, 1)) << program.log();
    // The write takes two fsyncs: it is under way now.
    ASSERT_TRUE(reaches([&] {
        for (const auto& entry : fs::directory_iterator(program.file("logs")))
            if (entry.path().filename().native().find(".kestov-partial-") != std::string::npos) return true;
        return false;
    }));
    ASSERT_EQ(curl(port, "/load").body, "load queued\n");
    ASSERT_TRUE(program_test::step(program, 1)) << program.log();
    ASSERT_TRUE(program.wait_for(kLoaded)) << program.log();
    EXPECT_EQ(count_of(program.log(), kSaved), 1u) << "the load came before the write ended";
    EXPECT_EQ(guest_byte(port, "7FFF10"), "5A") << "the save being written was loaded";
    ASSERT_TRUE(program.wait_for_count(kSaved, 2, std::chrono::seconds(60))) << program.log();
    program.stop();
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
}

}  // namespace
