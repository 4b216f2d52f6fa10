#include "app/frame_watchdog.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "app/guest_report.h"

namespace {

constexpr int kDefaultSeconds = 2;

// The wall clock alone cannot tell a hang from a process that did not run: stopped (Ctrl-Z, a
// debugger) or starved of CPU. A beat thread counts its 50 ms naps; while the process is stopped
// or starved it naps few times however long the wall clock runs, so the count grows only with
// the time the process really ran. The alarm fires on the wall clock and ends the process only
// when the beats since the arm show it ran for its limit; otherwise it waits a second more.
constexpr int kBeatsPerSecond = 20;
constexpr long kBeatNanoseconds = 1000000000L / kBeatsPerSecond;
// A nap wakes a little late even on an idle machine: a quarter second of the limit is slack.
constexpr uint64_t kBeatSlack = kBeatsPerSecond / 4;

std::atomic<bool> s_handler_installed{false};
std::atomic<bool> s_armed_once{false};
// Armed: inside a stretch the frame loop armed. Held: a wait disarmed such a stretch and its
// rearm must restore it. A wait inside an unarmed stretch (a paused frame, a menu) stays unarmed.
std::atomic<bool> s_armed{false};
std::atomic<bool> s_held{false};
std::atomic<const char*> s_message{nullptr};
std::atomic<int> s_seconds{0};
std::atomic<uint64_t> s_beats{0};
std::atomic<uint64_t> s_armed_beats{0};
std::atomic<pid_t> s_beat_process{0};  // the process whose beat thread runs (a fork has none)

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the alarm handler reads the beats");

int limit_seconds(int seconds) { return seconds > 0 ? seconds : kDefaultSeconds; }

void* beat_main(void*) {
    const timespec nap{0, kBeatNanoseconds};
    for (;;) {
        nanosleep(&nap, nullptr);
        s_beats.fetch_add(1);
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
    const uint64_t need = static_cast<uint64_t>(limit_seconds(s_seconds.load())) * kBeatsPerSecond - kBeatSlack;
    const uint64_t ran = s_beats.load() - s_armed_beats.load();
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
    s_armed_beats.store(s_beats.load());
    return alarm(static_cast<unsigned>(limit_seconds(seconds)));
}

}  // namespace

extern "C" {

unsigned hw_watchdog_arm(const char* message, int seconds) {
    install_handler();
    start_beats();
    s_message.store(message);
    s_seconds.store(seconds);
    s_armed_once.store(true);
    s_armed.store(true);
    s_held.store(false);
    return start_alarm(seconds);
}

void hw_watchdog_disarm(void) {
    alarm(0);
    s_held.store(s_armed.exchange(false));
}

void hw_watchdog_rearm(void) {
    if (!s_armed_once.load() || !s_held.exchange(false)) return;
    install_handler();
    start_beats();
    s_armed.store(true);
    start_alarm(s_seconds.load());
}

}  // extern "C"
