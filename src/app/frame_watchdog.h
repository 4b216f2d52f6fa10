// The frame watchdog: a SIGALRM that, when a frame never finishes, writes the
// guest state report and ends the process with status 2. The limit counts only
// time the process ran: a stop (SIGSTOP, a debugger) or a starved machine does
// not end it.
#pragma once

extern "C" {

// Starts the alarm (2 seconds when seconds is 0 or less) and remembers the
// message for the report. Returns the previous alarm's remaining seconds.
unsigned hw_watchdog_arm(const char* message, int seconds);
// Stops the alarm; the message and seconds stay remembered.
void hw_watchdog_disarm(void);
// Starts the alarm again for the full remembered time; nothing before the first arm.
void hw_watchdog_rearm(void);

}  // extern "C"
