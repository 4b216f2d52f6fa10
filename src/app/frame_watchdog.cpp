#include "app/frame_watchdog.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "app/guest_report.h"

namespace {

constexpr int kDefaultSeconds = 2;

std::atomic<bool> s_handler_installed{false};
std::atomic<bool> s_armed_once{false};
std::atomic<const char*> s_message{nullptr};
std::atomic<int> s_seconds{0};

void on_alarm(int) {
    const char* message = s_message.load();
    hw_report_guest_state(message != nullptr ? message : "frame watchdog: frame never finished");
    _exit(2);
}

void install_handler() {
    if (!s_handler_installed.exchange(true)) signal(SIGALRM, on_alarm);
}

unsigned start_alarm(int seconds) { return alarm(static_cast<unsigned>(seconds > 0 ? seconds : kDefaultSeconds)); }

}  // namespace

extern "C" {

unsigned hw_watchdog_arm(const char* message, int seconds) {
    install_handler();
    s_message.store(message);
    s_seconds.store(seconds);
    s_armed_once.store(true);
    return start_alarm(seconds);
}

void hw_watchdog_disarm(void) { alarm(0); }

void hw_watchdog_rearm(void) {
    if (!s_armed_once.load()) return;
    install_handler();
    start_alarm(s_seconds.load());
}

}  // extern "C"
