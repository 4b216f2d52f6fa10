#include "runtime/breakpoint_hold.h"

#include <cerrno>
#include <ctime>

#include "runtime/rt_host.h"

namespace {

// 5 ms; a signal cuts the sleep short and the rest is slept, any other
// failure goes straight back to the hold test.
void sleep_one_step() {
    timespec left{0, 5'000'000};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

}  // namespace

void breakpoint_hold(vessimark::Executor& executor) {
    const rt_host_hooks& host = rt_host();
    const std::uint32_t pc = executor.state().pc;
    host.breakpoint_reached(pc, pc);
    host.watchdog_disarm();
    while (host.control_paused() != 0) {
        sleep_one_step();
    }
    host.watchdog_rearm();
}
