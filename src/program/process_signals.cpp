#include "program/process_signals.h"

#include <signal.h>

#include <initializer_list>

#include "app/end_request.h"

namespace {

// Only records: the signal may interrupt anything, the log and the file writer included.
extern "C" void on_stop_signal(int) { pc_end_on_stop_signal(); }

}  // namespace

void program_process_signals(void) {
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

void program_stop_signals(void) {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Other threads' waits go on rather than fail with EINTR; the loop, the holds and every wait read the request.
    action.sa_flags = SA_RESTART;
    for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(stop, &action, nullptr);
}
