// Settings writes of the built program that fail and are carried by the next: a change made while another process
// holds the folder's lock, or while the disk is full, lands with the next change of another key or at the
// quit; two copies on a slow disk never give up on each other; and a key a write took is never written again over
// the player's hand edit of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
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
using program_test::curl;
using program_test::in_gameplay_at;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::reaches;
using test_support::read_text;
using test_support::write_text;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;
constexpr char kGaveUp[] = "gave up";

bool menu_steps(int port, const std::vector<std::string>& steps) {
    for (const std::string& step : steps)
        if (curl(port, "/menu?nav=" + step).status != 200) return false;
    return true;
}

bool menu_shows(int port, int open) {
    return reaches(
        [&] { return curl(port, "/menu?show=1").body.rfind("{\"menu\":" + std::to_string(open) + ",", 0) == 0; });
}

// Opens the pause menu, goes to OPTIONS, selects the row times (a value row writes its setting back each time) and
// closes the menu, as a player does.
bool change_option(int port, int row, int times = 1) {
    if (curl(port, "/menu").status != 200 || !menu_shows(port, 1)) return false;
    std::vector<std::string> steps{"down", "select"};
    for (int i = 0; i < row; ++i) steps.push_back("down");
    for (int i = 0; i < times; ++i) steps.push_back("select");
    return menu_steps(port, steps) && curl(port, "/menu").status == 200 && menu_shows(port, 0);
}

constexpr int kGameSpeedRow = 1;    // normal, turbo, hyper
constexpr int kJumpPhysicsRow = 3;  // platformer_physics
constexpr int kFreeCamRow = 4;      // freecam_pause

bool quit_to_desktop(int port) {
    return curl(port, "/menu").status == 200 && menu_shows(port, 1) && menu_steps(port, {"up", "select"});
}

bool holds_all(const std::string& file, const std::vector<std::string>& parts) {
    if (!fs::exists(file)) return false;
    const std::string text = read_text(file);
    for (const std::string& part : parts)
        if (text.find(part) == std::string::npos) return false;
    return true;
}

// `flock -x <folder> cat` (util-linux) reading a pipe, started once the lock is its: another process holding the
// folder's lock until the test lets it go (closes the pipe), however slowly the machine runs the steps meanwhile.
class ToolLock {
public:
    explicit ToolLock(const std::string& folder) {
        int input[2];
        if (::pipe(input) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::close(input[0]);
            ::close(input[1]);
            ::execlp("flock", "flock", "-x", folder.c_str(), "cat", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        input_ = input[1];
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        held_ = reaches([&] {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return true;
            ::flock(fd, LOCK_UN);
            return false;
        });
        ::close(fd);
    }
    ~ToolLock() { let_go(); }
    ToolLock(const ToolLock&) = delete;
    ToolLock& operator=(const ToolLock&) = delete;
    bool held() const { return held_; }
    void let_go() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool held_ = false;
};

// A change of GAME SPEED whose write fails (the folder's lock held by another process, or a full disk), then a
// change of JUMP PHYSICS or QUIT TO DESKTOP, and the blocker goes (the disk before the quit, the lock a second after
// it was asked, as `flock -x <folder> sleep 6` would let go): the file holds every change, and nothing is logged as
// lost.
TEST(PlayerFileFailures, AFailedChangeLandsWithTheNextWriteOrAtTheQuit) {
    struct Row {
        const char* what;
        bool full_disk;  // else the lock
        bool quit;       // else a change of another key
    };
    const Row rows[] = {
        {"lock held, then JUMP PHYSICS", false, false},
        {"lock held, then QUIT TO DESKTOP", false, true},
        {"full disk, then JUMP PHYSICS", true, false},
        {"full disk, then QUIT TO DESKTOP", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test_support::TempDir flags;
        const std::string full = flags.file("full");
        LiveOptions options;
        options.env = {
            {"LD_PRELOAD", FULL_DISK_LIBRARY}, {"FULL_DISK_FLAG", full}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        LiveProgram program(kProgram, at_level(3), 0, nullptr, options);
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log().substr(0, 4000);
        ASSERT_TRUE(in_gameplay_at(program, 3)) << program.log().substr(0, 4000);
        const int port = program.port();
        const std::string settings = program.file("tolvercast.json");

        std::unique_ptr<ToolLock> lock;
        if (row.full_disk) {
            write_text(full, "");
        } else {
            lock = std::make_unique<ToolLock>(fs::path(settings).parent_path());
            ASSERT_TRUE(lock->held());
        }
        const auto blocker_goes = [&] {
            if (lock != nullptr) lock->let_go();
            fs::remove(full);
        };
        ASSERT_TRUE(change_option(port, kGameSpeedRow));
        const std::string failed = "error: config: cannot write " + settings + ": " +
                                   (row.full_disk ? "writing failed: No space left on device"
                                                  : "the folder's lock is held by another process; gave up after 3 s");
        ASSERT_TRUE(program.wait_for(failed)) << program.log().substr(0, 4000);
        EXPECT_FALSE(holds_all(settings, {"\"game_speed\""}));
        std::vector<std::string> expected{"\"game_speed\": \"turbo\""};
        if (row.quit && row.full_disk) {
            blocker_goes();
            ASSERT_TRUE(quit_to_desktop(port));
        } else if (row.quit) {
            ASSERT_TRUE(quit_to_desktop(port));
            // The end's last try waits for the lock a few seconds.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            blocker_goes();
        } else {
            ASSERT_TRUE(change_option(port, kJumpPhysicsRow));
            blocker_goes();
            expected.push_back("\"platformer_physics\": true");
            EXPECT_TRUE(reaches([&] { return holds_all(settings, expected); })) << program.log().substr(0, 4000);
            ASSERT_TRUE(quit_to_desktop(port));
        }
        EXPECT_TRUE(program.ends_within(std::chrono::seconds(60)));
        const auto outcome = program.wait_end();
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
        EXPECT_TRUE(holds_all(settings, expected)) << (fs::exists(settings) ? read_text(settings) : "(none)");
        EXPECT_EQ(outcome.log.find("not saved"), std::string::npos) << outcome.log.substr(0, 4000);
        EXPECT_NE(outcome.log.find("deferred menu action 4"), std::string::npos) << outcome.log.substr(0, 4000);
        const size_t retried = outcome.log.find("tolvercast.json written after");
        std::printf("%s: %s\n", row.what,
                    retried == std::string::npos
                        ? "carried by the next write"
                        : outcome.log.substr(retried, outcome.log.find('\n', retried) - retried).c_str());
    }
}

// Two copies in one folder on a disk whose every fsync takes 1 s, each changing its own key 20 times in its options
// menu while the other does: neither gives up on the other's lock, and the file ends with each key's last value. How
// many writes each copy made is printed.
TEST(PlayerFileFailures, TwoCopiesOnASlowDiskNeverGiveUpOnEachOther) {
    test_support::TempDir shared;
    const std::string settings = shared.file("tolvercast.json");
    LiveOptions options;
    options.env = {{"TOLVERCAST_CONFIG", settings},   {"TOLVERCAST_PROFILE", shared.file("profile.json")},
                   {"TOLVERCAST_LOG_LEVEL", "debug"}, {"LD_PRELOAD", SLOW_FSYNC_LIBRARY},
                   {"SLOW_FSYNC_MS", "1000"},         {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    LiveProgram a(kProgram, at_level(3), 0, nullptr, options);
    LiveProgram b(kProgram, at_level(4), 0, nullptr, options);
    ASSERT_TRUE(a.wait_for("control channel on")) << a.log().substr(0, 4000);
    ASSERT_TRUE(b.wait_for("control channel on")) << b.log().substr(0, 4000);
    ASSERT_TRUE(in_gameplay_at(a, 3));
    ASSERT_TRUE(in_gameplay_at(b, 4));

    // One menu visit a copy, a change every 300 ms, so that the writes of both copies (2 s each) overlap throughout.
    const auto changes = [](LiveProgram& copy, int row, bool& ok) {
        const int port = copy.port();
        ok = curl(port, "/menu").status == 200 && menu_shows(port, 1) && menu_steps(port, {"down", "select"});
        for (int i = 0; i < row && ok; ++i) ok = menu_steps(port, {"down"});
        for (int i = 0; i < 20 && ok; ++i) {
            ok = menu_steps(port, {"select"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ok = ok && curl(port, "/menu").status == 200 && menu_shows(port, 0);
    };
    bool a_ok = true;
    bool b_ok = true;
    const auto start = std::chrono::steady_clock::now();
    std::thread a_changes([&] { changes(a, kGameSpeedRow, a_ok); });
    std::thread b_changes([&] { changes(b, kJumpPhysicsRow, b_ok); });
    a_changes.join();
    b_changes.join();
    ASSERT_TRUE(a_ok && b_ok);
    // 20 steps of normal, turbo, hyper end at hyper; 20 toggles end where they began, written.
    const std::vector<std::string> last{"\"game_speed\": \"hyper\"", "\"platformer_physics\": false"};
    EXPECT_TRUE(reaches([&] { return holds_all(settings, last); })) << read_text(settings);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(quit_to_desktop(a.port()));
    EXPECT_TRUE(quit_to_desktop(b.port()));
    for (LiveProgram* copy : {&a, &b}) {
        const auto outcome = copy->wait_end();
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.log.substr(0, 4000);
        EXPECT_EQ(outcome.log.find(kGaveUp), std::string::npos) << outcome.log.substr(0, 8000);
        EXPECT_EQ(outcome.log.find("cannot write"), std::string::npos) << outcome.log.substr(0, 8000);
        std::smatch tries;
        const bool counted = std::regex_search(outcome.log, tries, std::regex("player files: (\\d+) writes of edits"));
        EXPECT_TRUE(counted);
        std::printf("copy %s: %s writes for 20 changes\n", copy == &a ? "A" : "B",
                    counted ? tries[1].str().c_str() : "?");
    }
    EXPECT_TRUE(holds_all(settings, last)) << read_text(settings);
    std::printf("both copies' changes were in the file %.1f s after the first\n", took);
}

// This run changes GAME SPEED, the player then edits game_speed by hand, and this run changes FREE CAM: the hand's
// value stays, since the write that took GAME SPEED's change was its last.
TEST(PlayerFileFailures, AKeyAWriteTookIsNeverWrittenAgainOverAHandEdit) {
    LiveProgram program(kProgram, at_level(3), 0);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log().substr(0, 4000);
    ASSERT_TRUE(in_gameplay_at(program, 3)) << program.log().substr(0, 4000);
    const std::string settings = program.file("tolvercast.json");
    ASSERT_TRUE(change_option(program.port(), kGameSpeedRow));
    ASSERT_TRUE(reaches([&] { return holds_all(settings, {"\"game_speed\": \"turbo\""}); }));
    std::string text = read_text(settings);
    text.replace(text.find("\"turbo\""), 7, "\"hyper\"");
    write_text(settings, text);
    ASSERT_TRUE(change_option(program.port(), kFreeCamRow));
    EXPECT_TRUE(reaches([&] { return holds_all(settings, {"\"freecam_pause\": true"}); })) << read_text(settings);
    EXPECT_TRUE(holds_all(settings, {"\"game_speed\": \"hyper\"", "\"freecam_pause\": true"})) << read_text(settings);
    program.stop();
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.log.substr(0, 4000);
    EXPECT_TRUE(holds_all(settings, {"\"game_speed\": \"hyper\"", "\"freecam_pause\": true"})) << read_text(settings);
}

}  // namespace
