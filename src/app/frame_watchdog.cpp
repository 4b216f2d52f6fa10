#include "app/frame_watchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/guest_report.h"

namespace {

constexpr int kDefaultSeconds = 2;

// The wall clock alone cannot tell a hang from a process that did not run: stopped (Ctrl-Z, a
// debugger) or starved of CPU. A beat thread naps 50 ms at a time and credits each nap with the
// time the process could have run in it: the nap's length less the longest wait any one of its
// threads spent on a run queue meanwhile (/proc/self/task/<tid>/schedstat). A frame asleep in a
// deadlock waits on no run queue and is credited in full; a frame that spins is credited the share
// of the CPU it got; a healthy frame on a starved machine gets little. A stopped process naps not
// at all. Time the main thread spent blocked in the display server (a stalled compositor or X
// server) is the host's, not the frame's: it comes off the nap's credit too. The alarm fires on
// the wall clock and ends the process only when the credit since the arm reaches its limit;
// otherwise it waits a second more. Without /proc each nap counts in full, less the host's waits.
constexpr int kBeatsPerSecond = 20;
constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kBeatNanoseconds = kNanosecondsPerSecond / kBeatsPerSecond;
// A nap that ran long because the process was stopped counts for no more than two.
constexpr int64_t kLongestNap = 2 * kBeatNanoseconds;
// Run-queue wait is booked when the thread gets its CPU, so a nap can be charged a wait that
// began in an earlier one; the surplus is carried on, but no more than a second of it.
constexpr int64_t kMostCarried = kNanosecondsPerSecond;
// A nap wakes a little late even on an idle machine: a quarter second of the limit is slack.
constexpr int64_t kSlackNanoseconds = kNanosecondsPerSecond / 4;
constexpr int kMostThreads = 256;

std::atomic<bool> s_handler_installed{false};
// Armed: inside a stretch the frame loop armed. Held: a wait disarmed such a stretch and its
// rearm must restore it. A wait inside an unarmed stretch (a paused frame, a menu) stays unarmed.
std::atomic<bool> s_armed{false};
std::atomic<bool> s_held{false};
std::atomic<const char*> s_message{nullptr};
std::atomic<int> s_seconds{0};
std::atomic<uint64_t> s_ran_ns{0};
std::atomic<uint64_t> s_armed_ran_ns{0};
std::atomic<pid_t> s_beat_process{0};  // the process whose beat thread runs (a fork has none)
// The waits on the display server: the total of those that ended, and the start of the one under
// way (0 when none). The depth of nested marks is the main thread's own.
std::atomic<int64_t> s_host_waited_ns{0};
std::atomic<int64_t> s_host_since_ns{0};
int s_host_depth = 0;

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the alarm handler reads the credit");

int limit_seconds(int seconds) { return seconds > 0 ? seconds : kDefaultSeconds; }

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

struct ThreadWait {
    pid_t tid;
    int64_t wait_ns;  // total run-queue wait so far
};

// The second field of a thread's schedstat; -1 when it cannot be read (the thread may have ended).
int64_t read_wait_ns(int task_fd, const char* tid) {
    char path[64];
    if (std::snprintf(path, sizeof path, "%.20s/schedstat", tid) >= static_cast<int>(sizeof path)) return -1;
    const int fd = openat(task_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    char* end = nullptr;
    std::strtoull(text, &end, 10);  // time on the CPU
    if (end == text || *end != ' ') return -1;
    const char* wait = end + 1;
    const unsigned long long value = std::strtoull(wait, &end, 10);
    if (end == wait) return -1;
    return static_cast<int64_t>(value);
}

// The run-queue waits of the threads alive now, with the longest wait since the last pass. A
// thread found in the last pass is charged what it added since; one that was not (born since) all
// of its wait, unless the last pass could not list every thread; then its first sample is only a
// baseline. One pass per nap; threads come and go, so nothing else is kept.
class WaitWatch {
public:
    // The longest wait of one thread since the last pass, or -1 without /proc.
    int64_t longest_new_wait() {
        DIR* dir = opendir("/proc/self/task");
        if (dir == nullptr) return -1;
        const int task_fd = dirfd(dir);
        ThreadWait* now = last_ == a_ ? b_ : a_;
        int count = 0;
        bool complete = true;
        int64_t longest = 0;
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const int64_t wait = read_wait_ns(task_fd, entry->d_name);
            if (wait < 0) continue;
            if (count == kMostThreads) {
                complete = false;
                continue;
            }
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            now[count++] = {tid, wait};
            int64_t before = last_complete_ ? 0 : wait;
            for (int i = 0; i < last_count_; ++i) {
                if (last_[i].tid == tid) {
                    before = last_[i].wait_ns <= wait ? last_[i].wait_ns : 0;  // a reused id starts at 0
                    break;
                }
            }
            if (wait - before > longest) longest = wait - before;
        }
        closedir(dir);
        if (count == 0) return -1;
        last_ = now;
        last_count_ = count;
        last_complete_ = complete && had_pass_;
        had_pass_ = true;
        return longest;
    }

private:
    ThreadWait a_[kMostThreads]{};
    ThreadWait b_[kMostThreads]{};
    ThreadWait* last_ = a_;
    int last_count_ = 0;
    bool last_complete_ = false;  // the last pass saw every thread and had one before it
    bool had_pass_ = false;
};

// The display server's share of the time up to now. The end of a wait clears its start before it
// adds its length, so a read between the two sees too little, never too much; the beat keeps the
// highest value seen, and the rest shows at its next read.
int64_t host_waited_ns(int64_t now) {
    const int64_t done = s_host_waited_ns.load();
    const int64_t since = s_host_since_ns.load();
    return done + (since != 0 && now > since ? now - since : 0);
}

void* beat_main(void*) {
    WaitWatch watch;  // fresh in each process: a fork's copy would name its parent's threads
    const timespec nap{0, kBeatNanoseconds};
    int64_t carried = 0;
    watch.longest_new_wait();
    int64_t last = monotonic_ns();
    int64_t host_seen = host_waited_ns(last);
    for (;;) {
        nanosleep(&nap, nullptr);
        const int64_t wait = watch.longest_new_wait();
        const int64_t now = monotonic_ns();
        const int64_t host_now = host_waited_ns(now);
        const int64_t in_host = host_now > host_seen ? host_now - host_seen : 0;
        if (host_now > host_seen) host_seen = host_now;
        int64_t credit = kBeatNanoseconds;
        if (wait >= 0) {
            const int64_t length = now - last < kLongestNap ? now - last : kLongestNap;
            const int64_t owed = carried + wait;
            credit = length > owed ? length - owed : 0;
            carried = owed > length ? owed - length : 0;
            if (carried > kMostCarried) carried = kMostCarried;
        }
        credit = credit > in_host ? credit - in_host : 0;
        last = now;
        s_ran_ns.fetch_add(static_cast<uint64_t>(credit));
    }
    return nullptr;
}

// Started on the first arm of each process; it blocks every signal, so none is delivered to it.
void start_beats() {
    const pid_t self = getpid();
    if (s_beat_process.exchange(self) == self) return;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attr, beat_main, nullptr) != 0) s_beat_process.store(0);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void on_alarm(int) {
    const uint64_t need =
        static_cast<uint64_t>(limit_seconds(s_seconds.load()) * kNanosecondsPerSecond - kSlackNanoseconds);
    const uint64_t ran = s_ran_ns.load() - s_armed_ran_ns.load();
    // No beat thread (it could not start) leaves the wall clock as the only measure.
    if (s_beat_process.load() == getpid() && ran < need) {
        alarm(1);
        return;
    }
    const char* message = s_message.load();
    hw_report_guest_state(message != nullptr ? message : "frame watchdog: frame never finished");
    _exit(2);
}

void install_handler() {
    if (!s_handler_installed.exchange(true)) signal(SIGALRM, on_alarm);
}

unsigned start_alarm(int seconds) {
    s_armed_ran_ns.store(s_ran_ns.load());
    return alarm(static_cast<unsigned>(limit_seconds(seconds)));
}

}  // namespace

extern "C" {

unsigned hw_watchdog_arm(const char* message, int seconds) {
    install_handler();
    start_beats();
    s_message.store(message);
    s_seconds.store(seconds);
    s_armed.store(true);
    s_held.store(false);
    return start_alarm(seconds);
}

void hw_watchdog_disarm(void) {
    alarm(0);
    s_held.store(s_armed.exchange(false));
}

void hw_watchdog_rearm(void) {
    if (!s_held.exchange(false)) return;  // held only after an arm
    install_handler();
    start_beats();
    s_armed.store(true);
    start_alarm(s_seconds.load());
}

void hw_watchdog_host_wait_begin(void) {
    if (s_host_depth++ == 0) s_host_since_ns.store(monotonic_ns());
}

void hw_watchdog_host_wait_end(void) {
    if (s_host_depth == 0 || --s_host_depth != 0) return;
    const int64_t since = s_host_since_ns.exchange(0);
    const int64_t now = monotonic_ns();
    if (since != 0 && now > since) s_host_waited_ns.fetch_add(now - since);
}

}  // extern "C"
