// Runs the built program as a child process: its arguments, extra environment variables and
// working folder; gathers its standard error (the game's log) and how it ended. A child still
// running at the deadline is killed, and the outcome says so.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "testing/child_process.h"

extern char** environ;

namespace program_test {

// The synthetic Disk.1-4, written once per test process into a folder that lasts as long as it.
inline const std::array<std::string, 4>& synthetic_disk_set() {
    static test_support::TempDir folder;
    static const std::array<std::string, 4> paths = build_synthetic_disks(folder.path());
    return paths;
}

struct ProgramOutcome {
    bool exited = false;
    int status = -1;  // exit status, or the signal when !exited
    bool timed_out = false;
    std::string log;  // standard output and standard error, in arrival order
};

struct ProgramRun {
    std::vector<std::string> args;           // after the program's name
    std::map<std::string, std::string> env;  // set (or replaced) in the child's environment
    std::vector<std::string> unset;          // removed from it
    std::string cwd;
    std::chrono::milliseconds deadline{60000};
    // Called with the log so far whenever more arrives; may signal the child (by its pid).
    std::function<void(pid_t, const std::string&)> on_output;
    // When it says true for the log so far, the log's reader goes away as `2>&1 | head -1` does: its end of the pipe
    // closed, so that the program's next line meets a pipe nobody reads. The run still waits for the program's end.
    std::function<bool(const std::string&)> reader_quits;
};

// A run in its own working folder with its own settings file, crash log and private data folder,
// unpaced so that the frame limit comes quickly, and without the start settings a developer's
// environment may hold.
inline ProgramRun isolated_run(const std::string& folder, std::vector<std::string> args, int frame_limit) {
    ProgramRun r;
    r.args = std::move(args);
    r.cwd = folder;
    r.env = {{"TOLVERCAST_CONFIG", folder + "/tolvercast.json"},
             {"TOLVERCAST_CRASH_LOG", folder + "/crash.log"},
             {"TOLVERCAST_NO_PACE", "1"},
             {"TOLVERCAST_LIMIT", std::to_string(frame_limit)},
             {"XDG_CONFIG_HOME", folder + "/config"}};
    r.unset = {"TOLVERCAST_HEADLESS", "TOLVERCAST_HTTP", "TOLVERCAST_UPDATE_CHECK", "TOLVERCAST_SKIP_INTRO"};
    return r;
}

inline ProgramOutcome run_program(const std::string& program, const ProgramRun& run) {
    ProgramOutcome outcome;
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = run.env.count(name) != 0;
        for (const std::string& u : run.unset) drop = drop || u == name;
        if (!drop) env_text.push_back(entry);
    }
    for (const auto& [name, value] : run.env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text{program};
    arg_text.insert(arg_text.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return outcome;
    const pid_t pid = ::fork();
    if (pid < 0) return outcome;
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    const auto end = std::chrono::steady_clock::now() + run.deadline;
    bool reader_gone = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fd{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0) break;
        if (ready == 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        outcome.log.append(chunk, static_cast<size_t>(n));
        if (run.on_output) run.on_output(pid, outcome.log);
        if (run.reader_quits && run.reader_quits(outcome.log)) {
            reader_gone = true;
            break;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    if (reader_gone) {
        // No output marks the end any more: the status is looked for until the deadline.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                outcome.timed_out = true;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            ::usleep(5000);
        }
    } else {
        ::waitpid(pid, &status, 0);
    }
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? WTERMSIG(status) : -1);
    return outcome;
}

}  // namespace program_test
