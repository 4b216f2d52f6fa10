// One guest frame on the main thread: the game thread's turn, the present, the guest's interrupt
// handlers and the restarts; and the credits skip the run loop ticks before each frame.
#pragma once

#include <atomic>

// Quick-save and quick-load requests: set by the keys and by the control channel (from any
// thread), carried out by the run loop on the main thread between frames.
extern std::atomic<int> g_pc_pending_save;
extern std::atomic<int> g_pc_pending_load;

// One guest frame: the game thread's turn, then present (the caller's present step: 0 to go on,
// 1 to stop), the interrupt handlers and the restarts. 0 to go on, nonzero to stop (the flow
// returned with nothing to restart, or the present said so).
int pc_step_threaded(int (*present)(void));
// In the credits, one fire press asks for confirmation and a second one within the countdown
// goes back to the title poster.
void pc_credits_skip_tick(void);
