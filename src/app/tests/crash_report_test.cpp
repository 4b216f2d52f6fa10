// Crash reports, the guest state report and the frame watchdog, each in a
// forked child that really receives the signal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/crash_report.h"
#include "app/frame_watchdog.h"
#include "app/game_log.h"
#include "app/guest_report.h"
#include "app/pc_config.h"
#include "testing/child_process.h"

namespace {

using test_support::ChildOutcome;
using test_support::read_text;
using test_support::run_in_child;
using test_support::TempDir;
using test_support::write_text;

int fixture_cpu(uint32_t* pc, uint32_t* active_call) {
    *pc = 0x003000;
    *active_call = 0x577000;
    return 1;
}

int gone_cpu(uint32_t*, uint32_t*) { return 0; }

size_t fixture_retired(uint32_t* pcs, size_t max) {
    const size_t count = max < 20 ? max : 20;
    for (size_t i = 0; i < count; ++i) pcs[i] = 0x3000 + 2 * static_cast<uint32_t>(i);
    return count;
}

size_t fixture_recent_calls(uint32_t* addresses, size_t max) {
    const uint32_t calls[] = {0x3330, 0x577000, 0x4A2};
    size_t i = 0;
    for (; i < 3 && i < max; ++i) addresses[i] = calls[i];
    return i;
}

size_t no_recent_calls(uint32_t*, size_t) { return 0; }

void fixture_machine(hw_report_machine_facts* facts) {
    *facts = hw_report_machine_facts{0xDFF006, 0x12340, 5, 4, 0, 3};
}

const hw_report_runtime_probe kRuntime = {fixture_cpu, fixture_retired, fixture_recent_calls};
const hw_report_runtime_probe kQuietRuntime = {fixture_cpu, nullptr, no_recent_calls};
const hw_report_runtime_probe kGoneRuntime = {gone_cpu, fixture_retired, fixture_recent_calls};
const hw_report_machine_probe kMachine = {fixture_machine};

const char kPrefix[] = "error: signal: ";

std::string line(const std::string& text) { return kPrefix + text + "\n"; }

const std::string kFullGuestState =
    line("pc / call / last hw read / cop1lc $00003000 $00577000 $00DFF006 $00012340") +
    line(
        "beam crossed / taken / declined, guest owner (0=flow,3=vbl,6=timer) $00000005 $00000004 $00000000 "
        "$00000003") +
    line(
        "retired $00003000 $00003002 $00003004 $00003006 $00003008 $0000300A $0000300C $0000300E $00003010 "
        "$00003012 $00003014 $00003016 $00003018 $0000301A $0000301C $0000301E") +
    line("retired $00003020 $00003022 $00003024 $00003026") + line("recent guest calls $00003330 $00577000 $000004A2");

const std::string kNothingAttached = line("guest runtime absent; machine state absent");

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "$%08" PRIX32, value);
    return text;
}

// The crash log of a child: named by the environment, inside dir.
void name_crash_log(const TempDir& dir) {
    unsetenv("TOLVERCAST_CONFIG");
    setenv("TOLVERCAST_CRASH_LOG", dir.file("crash.log").c_str(), 1);
}

TEST(CrashReport, BadMemoryAccessWritesTheReportAndExitsWithStatus3) {
    TempDir dir;
    const ChildOutcome outcome = run_in_child([&] {
        name_crash_log(dir);
        if (pc_crash_report_install() != 1) return 1;
        hw_report_attach_runtime(&kRuntime);
        hw_report_attach_machine(&kMachine);
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return 1;
        std::printf("%" PRIxPTR, reinterpret_cast<uintptr_t>(page) + 8);
        std::fflush(stdout);
        *(static_cast<volatile uint32_t*>(page) + 2) = 1;
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    const uint64_t address = std::strtoull(outcome.out.c_str(), nullptr, 16);
    const std::string expected =
        line("crash: SIGSEGV (bad memory access)") +
        line("fault address (high / low) / signal / code " + hex32(static_cast<uint32_t>(address >> 32)) + " " +
             hex32(static_cast<uint32_t>(address)) + " $0000000B $00000002") +
        line("what the guest was doing") + kFullGuestState + line("host stack, innermost first:");
    ASSERT_EQ(outcome.err.substr(0, expected.size()), expected);
    EXPECT_GT(outcome.err.size(), expected.size()) << "no host stack frames";
    EXPECT_EQ(read_text(dir.file("crash.log")), outcome.err);
}

// Before the runtime exists, after it is gone, or while it says it has
// nothing, the report says so and still ends with status 3.
TEST(CrashReport, FatalSignalsWithoutARuntime) {
    struct Case {
        const char* name;
        int signal;
        const hw_report_runtime_probe* runtime;
        bool detach_runtime;
        std::string first_line;
        std::string guest_state;
    };
    const std::vector<Case> cases = {
        {"before the runtime", SIGBUS, nullptr, false, "crash: SIGBUS (bad address)", kNothingAttached},
        {"after the runtime detached", SIGILL, &kRuntime, true, "crash: SIGILL (illegal instruction)",
         kNothingAttached},
        {"runtime reports it is gone", SIGFPE, &kGoneRuntime, false, "crash: SIGFPE (arithmetic fault)",
         kNothingAttached},
        {"abort", SIGABRT, nullptr, false, "crash: SIGABRT (abort, failed assertion, or uncaught exception)",
         kNothingAttached},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const ChildOutcome outcome = run_in_child([&] {
            name_crash_log(dir);
            pc_crash_report_install();
            if (c.runtime != nullptr) hw_report_attach_runtime(c.runtime);
            if (c.detach_runtime) hw_report_attach_runtime(nullptr);
            if (c.signal == SIGABRT) std::abort();
            raise(c.signal);
            return 0;
        });
        EXPECT_TRUE(outcome.exited && outcome.status == 3) << c.name << ": " << outcome.status;
        // raise() reports code SI_TKILL (-6) and the sender's pid as the address.
        const std::string head = line(c.first_line);
        EXPECT_EQ(outcome.err.substr(0, head.size()), head) << c.name;
        const std::string code = " " + hex32(static_cast<uint32_t>(c.signal)) + " $FFFFFFFA\n";
        const std::string tail =
            line("what the guest was doing") + c.guest_state + line("host stack, innermost first:");
        EXPECT_NE(outcome.err.find(code + tail), std::string::npos) << c.name << ":\n" << outcome.err;
        EXPECT_EQ(read_text(dir.file("crash.log")), outcome.err) << c.name;
    }
}

volatile bool s_keep_descending = true;

// Recurses until the stack runs out. The frame is used after the call
// returns, so the compiler can neither drop the frame nor make it a loop.
[[gnu::noinline]] size_t descend(size_t depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (!s_keep_descending) return depth;
    return descend(depth + 1) + static_cast<size_t>(frame[0]);
}

// The handler runs on a stack of its own: with the thread's stack used up it
// still writes the report and ends with status 3.
TEST(CrashReport, StackOverflowWritesTheReport) {
    TempDir dir;
    const ChildOutcome outcome = run_in_child([&] {
        name_crash_log(dir);
        // Keep the overflow quick even where the stack size is unlimited.
        struct rlimit limit {};
        getrlimit(RLIMIT_STACK, &limit);
        const rlim_t kStackBytes = 8u << 20;
        if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kStackBytes) {
            limit.rlim_cur = kStackBytes;
            setrlimit(RLIMIT_STACK, &limit);
        }
        if (pc_crash_report_install() != 1) return 1;
        hw_report_attach_runtime(&kRuntime);
        hw_report_attach_machine(&kMachine);
        return static_cast<int>(descend(0));
    });
    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    const std::string head = line("crash: SIGSEGV (bad memory access)");
    EXPECT_EQ(outcome.err.substr(0, head.size()), head);
    const std::string tail = line("what the guest was doing") + kFullGuestState + line("host stack, innermost first:");
    EXPECT_NE(outcome.err.find(tail), std::string::npos) << outcome.err;
    EXPECT_EQ(read_text(dir.file("crash.log")), outcome.err);
}

TEST(GuestReport, AbsentSourcesAreNamedNotRead) {
    struct Case {
        const char* name;
        const hw_report_runtime_probe* runtime;
        const hw_report_machine_probe* machine;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"both", &kRuntime, &kMachine, kFullGuestState},
        {"nothing", nullptr, nullptr, kNothingAttached},
        {"machine only", nullptr, &kMachine,
         line("guest runtime absent; last hw read / cop1lc $00DFF006 $00012340") +
             line("beam crossed / taken / declined, guest owner (0=flow,3=vbl,6=timer) $00000005 $00000004 "
                  "$00000000 $00000003")},
        {"runtime only, nothing retired", &kQuietRuntime, nullptr,
         line("machine state absent; pc / call $00003000 $00577000")},
    };
    for (const Case& c : cases) {
        const ChildOutcome outcome = run_in_child([&] {
            hw_report_attach_runtime(c.runtime);
            hw_report_attach_machine(c.machine);
            hw_report_guest_state(nullptr);
            return 0;
        });
        EXPECT_EQ(outcome.err, line("guest state") + c.expected) << c.name;
    }
}

TEST(CrashReport, CrashLogLocation) {
    TempDir dir;
    const std::string root = dir.file("tree");
    std::filesystem::create_directories(root + "/src/harness");
    std::filesystem::create_directories(root + "/scratch");
    std::filesystem::create_directories(root + "/deeper/still");
    write_text(root + "/pyproject.toml", "");
    std::filesystem::create_directories(dir.file("elsewhere"));

    struct Case {
        const char* name;
        std::string cwd;
        std::string environment;  // TOLVERCAST_CRASH_LOG, empty: unset
        std::string override_value;
        std::string expected;         // empty: no crash log
        std::string file_value = {};  // crash_log in the working folder's settings file
        std::string warning = {};     // the start's line about a crash_log it could not open; empty: no line at all
    };
    std::filesystem::create_directories(dir.file("settled"));
    const std::vector<Case> cases = {
        {"environment", dir.file("elsewhere"), dir.file("env.log"), "", dir.file("env.log")},
        {"settings file", dir.file("settled"), "", "", dir.file("file.log"), dir.file("file.log")},
        {"environment over the file", dir.file("settled"), dir.file("env.log"), "", dir.file("env.log"),
         dir.file("file.log")},
        {"settings file over the tree", root, "", "", dir.file("file.log"), dir.file("file.log")},
        {"runtime override", dir.file("elsewhere"), "", dir.file("repl.log"), dir.file("repl.log")},
        {"development tree", root + "/deeper/still", "", "", root + "/scratch/crash.log"},
        {"nothing names one", dir.file("elsewhere"), "", "", ""},
        {"a path in a missing folder", root, dir.file("missing/crash.log"), "", "", "",
         "warning: app: cannot open the crash log " + dir.file("missing/crash.log") +
             ": No such file or directory; crash reports go to standard error only\n"},
        {"a folder in the settings file", dir.file("settled"), "", "", "", dir.file("elsewhere"),
         "warning: app: cannot open the crash log " + dir.file("elsewhere") +
             ": Is a directory; crash reports go to standard error only\n"},
    };
    for (const Case& c : cases) {
        const ChildOutcome outcome = run_in_child([&] {
            unsetenv("TOLVERCAST_CONFIG");
            unsetenv("TOLVERCAST_CRASH_LOG");
            if (!c.environment.empty()) setenv("TOLVERCAST_CRASH_LOG", c.environment.c_str(), 1);
            if (!c.override_value.empty()) pc_cfg_set("crash_log", c.override_value.c_str());
            if (chdir(c.cwd.c_str()) != 0) return 1;
            std::remove("tolvercast.json");
            if (!c.file_value.empty()) write_text("tolvercast.json", "{\"crash_log\": \"" + c.file_value + "\"}\n");
            const int opened = pc_crash_report_install();
            const char* path = pc_crash_report_path();
            std::printf("%d %s", opened, path != nullptr ? path : "(null)");
            return 0;
        });
        const std::string expected = c.expected.empty() ? "0 (null)" : "1 " + c.expected;
        EXPECT_EQ(outcome.out, expected) << c.name;
        // The settings file's own line ("loaded ...") aside, nothing but the warning is said.
        std::string said;
        for (size_t at = 0, end = 0; at < outcome.err.size(); at = end) {
            end = outcome.err.find('\n', at);
            end = end == std::string::npos ? outcome.err.size() : end + 1;
            const std::string line = outcome.err.substr(at, end - at);
            if (line.find("config: loaded ") == std::string::npos) said += line;
        }
        EXPECT_EQ(said, c.warning) << c.name;
    }
}

const char kFrameMessage[] = "frame watchdog: the game's own frame never finished";

TEST(FrameWatchdog, EndsAStuckChildWithStatus2) {
    struct Case {
        const char* message;
        std::string expected_first;
    };
    const std::vector<Case> cases = {{kFrameMessage, kFrameMessage}, {nullptr, "frame watchdog: frame never finished"}};
    for (const Case& c : cases) {
        TempDir dir;
        const ChildOutcome outcome = run_in_child([&] {
            tolvercast_log_signal_file(dir.file("crash.log").c_str());
            hw_report_attach_machine(&kMachine);
            hw_watchdog_arm(c.message, 1);
            for (;;) pause();
            return 0;
        });
        EXPECT_TRUE(outcome.exited && outcome.status == 2) << outcome.status;
        const std::string expected =
            line(c.expected_first) + line("guest runtime absent; last hw read / cop1lc $00DFF006 $00012340") +
            line(
                "beam crossed / taken / declined, guest owner (0=flow,3=vbl,6=timer) $00000005 $00000004 $00000000 "
                "$00000003");
        EXPECT_EQ(outcome.err, expected);
        EXPECT_EQ(read_text(dir.file("crash.log")), expected);
    }
}

TEST(FrameWatchdog, ArmDisarmAndRearmTimes) {
    const ChildOutcome outcome = run_in_child([] {
        std::string out;
        hw_watchdog_rearm();  // before any arm: nothing
        out += std::to_string(alarm(0)) + ";";
        hw_watchdog_arm(kFrameMessage, 0);  // 0 arms 2 seconds
        out += std::to_string(hw_watchdog_arm(kFrameMessage, 5)) + ";";
        hw_watchdog_disarm();
        out += std::to_string(alarm(0)) + ";";
        hw_watchdog_arm(kFrameMessage, 3);
        hw_watchdog_disarm();
        hw_watchdog_rearm();  // the full remembered time
        out += std::to_string(alarm(0)) + ";";
        hw_watchdog_arm(kFrameMessage, -4);
        hw_watchdog_disarm();
        hw_watchdog_rearm();
        out += std::to_string(alarm(0));
        std::fputs(out.c_str(), stdout);
        return 0;
    });
    EXPECT_EQ(outcome.out, "0;2;0;3;2");
}

// A wait (the pacer's hold, a breakpoint hold) disarms the alarm and re-arms it after: only when
// the frame loop had it armed. A wait between frames or while the game is paused leaves it
// unarmed, so a long pause or a slow quit is no hang. a: arm 3 s, d: disarm, r: rearm; the
// seconds the alarm then has left.
TEST(FrameWatchdog, AWaitRearmsOnlyAnArmedFrame) {
    const struct {
        const char* name;
        const char* steps;
        unsigned left;
    } cases[] = {
        {"a wait inside a frame", "adr", 3},           {"a wait after the frame (a paused frame)", "addr", 0},
        {"two waits after the frame", "addrdr", 0},    {"a wait before any frame", "dr", 0},
        {"a frame after a paused wait", "addra", 3},   {"a wait in the frame after a paused one", "addradr", 3},
        {"the frame's end after its wait", "adrd", 0},
    };
    for (const auto& c : cases) {
        const ChildOutcome outcome = run_in_child([&] {
            for (const char* step = c.steps; *step != '\0'; ++step) {
                if (*step == 'a') hw_watchdog_arm(kFrameMessage, 3);
                if (*step == 'd') hw_watchdog_disarm();
                if (*step == 'r') hw_watchdog_rearm();
            }
            std::printf("%u", alarm(0));
            return 0;
        });
        EXPECT_EQ(outcome.out, std::to_string(c.left)) << c.name;
    }
}

// Forks a child whose standard error goes to /dev/null, so the watchdog's reports stay out of the
// test's log; the child's way of ending is what the tests read.
pid_t fork_quiet_child() {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
    }
    return child;
}

// Waits for a child for at most two minutes; a child still running then is killed and reported as -1.
int exit_status_within_minutes(pid_t child) {
    int status = 0;
    for (int tick = 0; tick < 120 * 100; ++tick) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        usleep(10 * 1000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

void sleep_ms(int ms) {
    const timespec span{ms / 1000, (ms % 1000) * 1000L * 1000L};
    nanosleep(&span, nullptr);
}

// A child stopped (as by Ctrl-Z) for longer than its limit while armed, then continued: the stop is
// not a hang, so it runs on; a child that hangs after the stop still ends with status 2. With three
// seconds of frames before, three times the limit, each with a wait inside and a paused wait after
// it: the beats of earlier frames do not count for the one that is stopped or hangs, and a healthy
// run longer than the limit is never ended. A shorter stop inside a frame that sleeps before and
// after it: the stop counts for no more than a nap, even when the alarm comes after it.
TEST(FrameWatchdog, AStopLongerThanTheLimitIsNoHang) {
    struct Case {
        const char* name;
        int play_seconds;  // of 20 ms frames before the last one
        int limit;
        int before_ms;  // asleep in the frame before the stop
        int stop_ms;    // 0: no stop
        int after_ms;   // asleep after it before the frame finishes; -1: it hangs
        int status;
    } cases[] = {
        {"finishes after the stop", 0, 1, 0, 3000, 0, 0},
        {"hangs after the stop", 0, 1, 0, 3000, -1, 2},
        {"finishes after three seconds of frames and a stop", 3, 1, 0, 3000, 0, 0},
        {"hangs after three seconds of frames and a stop", 3, 1, 0, 3000, -1, 2},
        {"three seconds of frames, then a hang", 3, 1, 0, 0, -1, 2},
        {"a stop of 1 s inside a 2 s frame that then finishes", 0, 2, 200, 1000, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork_quiet_child();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const timespec frame{0, 20 * 1000 * 1000};
            for (int i = 0; i < c.play_seconds * 50; ++i) {
                hw_watchdog_arm(kFrameMessage, 1);
                nanosleep(&frame, nullptr);
                hw_watchdog_disarm();  // the pacer's hold inside the frame
                hw_watchdog_rearm();
                hw_watchdog_disarm();
                hw_watchdog_disarm();  // a paused frame's hold
                hw_watchdog_rearm();
            }
            hw_watchdog_arm(kFrameMessage, c.limit);
            sleep_ms(c.before_ms);
            if (c.stop_ms > 0) raise(SIGSTOP);
            if (c.after_ms < 0) {
                for (;;) pause();
            }
            sleep_ms(c.after_ms);
            hw_watchdog_disarm();
            _exit(0);
        }
        int status = 0;
        if (c.stop_ms > 0) {
            ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
            ASSERT_TRUE(WIFSTOPPED(status));
            sleep_ms(c.stop_ms);
            ASSERT_EQ(kill(child, SIGCONT), 0);
        }
        EXPECT_EQ(exit_status_within_minutes(child), c.status);
    }
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The limit counts the time the frame could run, not the wall clock. A frame starved of its core by
// busy neighbours (as on a loaded machine) runs far past its limit in wall time yet only for a
// fraction of it on the CPU, and is no hang. A frame asleep for good (a deadlock) is ended, also on
// a starved core, and so is one that spins. Only the statuses are checked: the machine may be busy.
TEST(FrameWatchdog, AFrameStarvedOfCpuIsNoHang) {
    enum class Frame { kWorks, kSleeps, kSpins };
    const struct {
        const char* name;
        int neighbours;  // busy processes on the frame's core; 0 leaves the frame unpinned
        Frame frame;
        int status;
    } cases[] = {
        {"a frame of 150 ms of work on a core shared with 15 busy processes", 15, Frame::kWorks, 0},
        // Its run-queue waits outlast a nap, so each is booked in part against the naps after it.
        {"a frame of 150 ms of work on a core shared with 40 busy processes", 40, Frame::kWorks, 0},
        {"a deadlocked frame", 0, Frame::kSleeps, 2},
        {"a deadlocked frame on a core shared with 15 busy processes", 15, Frame::kSleeps, 2},
        {"a frame that spins", 0, Frame::kSpins, 2},
    };
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) ++core;
    ASSERT_LT(core, CPU_SETSIZE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork_quiet_child();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.neighbours > 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(core, &one);
                if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(10);
                const pid_t frame_process = getpid();
                for (int i = 0; i < c.neighbours; ++i) {
                    const pid_t neighbour = fork();
                    if (neighbour < 0) _exit(11);
                    if (neighbour == 0) {
                        prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the frame's process, whatever ends it
                        if (getppid() != frame_process) _exit(0);
                        for (;;) asm volatile("" ::: "memory");
                    }
                }
            }
            hw_watchdog_arm(kFrameMessage, 1);
            if (c.frame == Frame::kSleeps) {
                for (;;) pause();
            }
            const double start = thread_cpu_seconds();
            while (c.frame == Frame::kSpins || thread_cpu_seconds() - start < 0.15) asm volatile("" ::: "memory");
            hw_watchdog_disarm();
            _exit(0);
        }
        EXPECT_EQ(exit_status_within_minutes(child), c.status);
    }
}

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The run-queue waits of a process's threads so far, summed (/proc/<pid>/task/*/schedstat); 0 when
// none can be read.
int64_t run_queue_wait_ns(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    int64_t total = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        unsigned long long on_cpu = 0, waited = 0;
        const std::string stat = read_text(tasks + "/" + entry->d_name + "/schedstat");
        if (std::sscanf(stat.c_str(), "%llu %llu", &on_cpu, &waited) == 2) total += static_cast<int64_t>(waited);
    }
    closedir(dir);
    return total;
}

// A hang ends at the first alarm after the time it could run reaches the limit, not one alarm later.
// The time it could run is at least the wall time from its arm less its threads' run-queue waits,
// sampled here; the alarm fires each second, so the alarm before the end came a second or more before
// it, and by then the frame could have run no more than the limit less the slack (0.75 s for a limit
// of 1 s; less still when busy neighbours made the alarm let it pass). An alarm that asked a second
// more lets pass the first alarm of an idle machine, with a full second of running behind it.
// Judged by what the child could run, never by this test's own turns on a busy machine: each sample
// is timed before its waits are read (so it never counts more than the child could run), and the end
// is put at the last look that found the child alive, not at the look that found it gone, which a
// starved test makes late.
TEST(FrameWatchdog, AHangEndsOnceItsCreditReachesTheLimit) {
    for (const bool spins : {false, true}) {
        SCOPED_TRACE(spins ? "a frame that spins" : "a deadlocked frame");
        int armed_pipe[2];
        ASSERT_EQ(pipe(armed_pipe), 0);
        const pid_t child = fork_quiet_child();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(armed_pipe[0]);
            const int64_t armed = monotonic_ns();
            if (write(armed_pipe[1], &armed, sizeof armed) != static_cast<ssize_t>(sizeof armed)) _exit(10);
            hw_watchdog_arm(kFrameMessage, 1);
            while (spins) asm volatile("" ::: "memory");
            for (;;) pause();
        }
        close(armed_pipe[1]);
        int64_t armed = 0;
        const bool told = read(armed_pipe[0], &armed, sizeof armed) == static_cast<ssize_t>(sizeof armed);
        close(armed_pipe[0]);
        const int64_t wait_at_arm = run_queue_wait_ns(child);
        struct Sample {
            int64_t at;
            int64_t could_run;  // since the arm
        };
        std::vector<Sample> samples;
        int64_t wait_seen = wait_at_arm;
        int status = 0;
        pid_t done = 0;
        int64_t alive_at = armed;  // the child still ran then: its end came later
        const int64_t give_up = monotonic_ns() + 120LL * 1000000000;
        for (;;) {
            const int64_t now = monotonic_ns();
            done = waitpid(child, &status, WNOHANG);
            if (done != 0 || now >= give_up) break;
            alive_at = now;
            const int64_t wait = run_queue_wait_ns(child);
            if (wait > wait_seen) wait_seen = wait;
            samples.push_back({now, now - armed - (wait_seen - wait_at_arm)});
            usleep(5 * 1000);
        }
        const int64_t ended = alive_at;
        if (done != child) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(told);
        ASSERT_EQ(done, child) << "no end within two minutes";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        int64_t before_last_alarm = 0;
        for (const Sample& sample : samples) {
            if (sample.at <= ended - 1000000000) before_last_alarm = sample.could_run;
        }
        std::printf("%s: could run %.3f s a second before its end, %.3f s after its arm\n",
                    spins ? "spins" : "deadlocked", static_cast<double>(before_last_alarm) / 1e9,
                    static_cast<double>(ended - armed) / 1e9);
        EXPECT_LT(static_cast<double>(before_last_alarm) / 1e9, 0.9)
            << "could run a second before its end; it ended " << static_cast<double>(ended - armed) / 1e9
            << " s after its arm";
    }
}

// Time inside a wait on the display server (the host's presentation, window events) is the host's:
// a frame held there three times its limit is no hang, also when the mark is nested. A frame that
// spins between short waits (every 20 ms, as a game presents, so every nap holds one however busy
// the machine), or hangs after a long one, is still ended.
TEST(FrameWatchdog, AWaitOnTheDisplayServerIsNoHang) {
    enum class Frame { kHeld, kHeldNested, kSpinsBetween, kHangsAfter };
    const struct {
        const char* name;
        Frame frame;
        int status;
    } cases[] = {
        {"a frame held 3 s in the display server", Frame::kHeld, 0},
        {"a frame held 3 s in a wait inside another", Frame::kHeldNested, 0},
        {"a frame that spins 18 ms between waits of 2 ms", Frame::kSpinsBetween, 2},
        {"a frame that hangs after 3 s in the display server", Frame::kHangsAfter, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork_quiet_child();
        ASSERT_GE(child, 0);
        if (child == 0) {
            hw_watchdog_arm(kFrameMessage, 1);
            if (c.frame == Frame::kSpinsBetween) {
                for (;;) {
                    hw_watchdog_host_wait_begin();
                    sleep_ms(2);
                    hw_watchdog_host_wait_end();
                    const int64_t start = monotonic_ns();
                    while (monotonic_ns() - start < 18 * 1000 * 1000) asm volatile("" ::: "memory");
                }
            }
            {
                const WatchdogHostWait outer;
                if (c.frame == Frame::kHeldNested) {
                    const WatchdogHostWait inner;
                }
                sleep_ms(3000);
            }
            if (c.frame == Frame::kHangsAfter) {
                for (;;) pause();
            }
            hw_watchdog_disarm();
            _exit(0);
        }
        EXPECT_EQ(exit_status_within_minutes(child), c.status);
    }
}

TEST(FrameWatchdog, DisarmedWatchdogDoesNotFire) {
    const ChildOutcome outcome = run_in_child([] {
        hw_watchdog_arm(kFrameMessage, 1);
        hw_watchdog_disarm();
        usleep(1500 * 1000);
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0);
    EXPECT_EQ(outcome.err, "");
}

}  // namespace
