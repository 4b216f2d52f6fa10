// What happens on the guest's thread when a breakpoint stops a run.
#pragma once

#include "vessimark/executor.hpp"

// Reports the stop to the debugger, then sleeps in 5 ms steps with the frame
// watchdog disarmed while the control channel holds the game.
void breakpoint_hold(vessimark::Executor& executor);
