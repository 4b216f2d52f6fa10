// The end request from a stop signal's handler: the first signal only records it, a second ends the process at once
// with the status decided so far, which a game that died keeps at 1 whatever asks for the end.
#include "app/end_request.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "testing/child_process.h"

namespace {

using test_support::ChildOutcome;
using test_support::run_in_child;

void on_stop_signal(int) { pc_end_on_stop_signal(); }

void install_handler() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TEST(EndRequest, TheFirstSignalOnlyAsksForTheEnd) {
    const ChildOutcome o = run_in_child([] {
        install_handler();
        if (pc_end_requested() != 0) return 10;
        ::raise(SIGTERM);
        // Still running: the main thread runs the end, with the status the game decided.
        return pc_end_requested() != 0 && pc_end_status() == 0 ? 0 : 11;
    });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
}

TEST(EndRequest, ASecondSignalEndsAtOnceWithTheDecidedStatus) {
    for (const bool died : {false, true}) {
        const ChildOutcome o = run_in_child([died] {
            install_handler();
            if (died) pc_end_note_failure();
            ::raise(SIGINT);
            ::raise(SIGTERM);
            return 42;  // never reached
        });
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.status, died ? 1 : 0) << "a game that died: " << died;
    }
}

TEST(EndRequest, ADeadGameStaysStatusOneWhateverAsksLater) {
    const ChildOutcome o = run_in_child([] {
        install_handler();
        pc_end_note_failure();
        ::raise(SIGTERM);
        pc_end_request();
        return pc_end_status();
    });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1);
}

}  // namespace
