// The frame watchdog: a SIGALRM that, when a frame never finishes, writes the
// guest state report and ends the process with status 2. The limit counts only
// time the process ran: a stop (SIGSTOP, a debugger) or a starved machine does
// not end it, nor does time spent waiting on the display server.
#pragma once

extern "C" {

// Starts the alarm (2 seconds when seconds is 0 or less) and remembers the
// message for the report. Returns the previous alarm's remaining seconds.
unsigned hw_watchdog_arm(const char* message, int seconds);
// Stops the alarm; the message and seconds stay remembered, and so does whether it was armed.
void hw_watchdog_disarm(void);
// After a disarm of an armed alarm, starts it again for the full remembered time. After a
// disarm of none (a wait outside an armed frame), and before the first arm, nothing.
void hw_watchdog_rearm(void);

// Around a call that may block in the display server (presenting a frame, window events): the
// time until the end does not count toward the limit, while the alarm keeps running, so a frame
// that spins between such calls is still ended. Main thread only; pairs may nest.
void hw_watchdog_host_wait_begin(void);
void hw_watchdog_host_wait_end(void);

}  // extern "C"

// The scope of one call into the display server.
class WatchdogHostWait {
public:
    WatchdogHostWait() { hw_watchdog_host_wait_begin(); }
    ~WatchdogHostWait() { hw_watchdog_host_wait_end(); }
    WatchdogHostWait(const WatchdogHostWait&) = delete;
    WatchdogHostWait& operator=(const WatchdogHostWait&) = delete;
};
