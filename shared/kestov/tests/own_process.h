#pragma once
// Runs a test in a process of its own, as ctest runs every test, also when the test program is started directly
// and runs all its tests in one process. For tests of once-per-process state: the log keeps the output it chose
// and a channel list set by call until the process ends.
//
//   TEST(LogOutput, Something) {
//       if (ran_in_own_process()) return;
//       ...
//   }
//
// The child is this program with a filter that selects the one test, started with the environment the program
// started with (earlier tests may have changed it). Its output goes where this process's goes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace own_process_detail {

// "<descriptor> <suite>.<test>": the child that runs the test, and where it confirms that the test body ran.
constexpr std::string_view kMarker = "KESTOV_TEST_OWN_PROCESS";

inline std::vector<std::string> copy_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

// Taken before main, so before any test sets a variable.
inline const std::vector<std::string> start_environment = copy_environment();

// Entries the child must not take over: the report file and sharding belong to this process's run.
inline bool is_own_run_setting(std::string_view entry) {
    for (const std::string_view name :
         {"GTEST_OUTPUT=", "GTEST_SHARD_INDEX=", "GTEST_TOTAL_SHARDS=", "GTEST_SHARD_STATUS_FILE="}) {
        if (entry.starts_with(name)) return true;
    }
    return entry.starts_with(kMarker) && entry.size() > kMarker.size() && entry[kMarker.size()] == '=';
}

inline std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

}  // namespace own_process_detail

// True when the current test has just run in a child process: its verdict is recorded on this test, and the
// caller returns. False when the caller should run the test itself: it is the child, or it runs no other test.
inline bool ran_in_own_process() {
    namespace d = own_process_detail;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    const testing::TestInfo& info = *unit.current_test_info();
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();

    if (const char* marker = std::getenv(std::string(d::kMarker).c_str())) {
        char* rest = nullptr;
        const long fd = std::strtol(marker, &rest, 10);
        if (rest != marker && *rest == ' ' && name == rest + 1) {
            const char ran = 1;
            EXPECT_EQ(::write(static_cast<int>(fd), &ran, 1), 1);
            ::close(static_cast<int>(fd));
            return false;
        }
    }
    if (unit.test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) == 1) return false;

    int confirm[2];
    if (::pipe2(confirm, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed, errno " << errno;
        return true;
    }
    std::vector<std::string> environment;
    for (const std::string& entry : d::start_environment) {
        if (!d::is_own_run_setting(entry)) environment.push_back(entry);
    }
    environment.push_back(std::string(d::kMarker) + "=" + std::to_string(confirm[1]) + " " + name);
    std::vector<std::string> arguments = {program_invocation_name, "--gtest_filter=" + name, "--gtest_repeat=1",
                                          "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, confirm[1], confirm[1]);  // the same number keeps it open in the child
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(confirm[1]);
    if (spawned != 0) {
        ::close(confirm[0]);
        ADD_FAILURE() << "could not start " << name << " in a process of its own, error " << spawned;
        return true;
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    char ran = 0;
    const bool confirmed = ::read(confirm[0], &ran, 1) == 1;
    ::close(confirm[0]);
    const bool passed = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(confirmed) << name << " did not run in its process";
    EXPECT_TRUE(passed) << name << " failed in a process of its own (" << d::describe_status(status)
                        << "); its output is above";
    return true;
}
