// The outer run loop on the main thread: each step runs the menu's queued action, the update
// check, the credits skip and a quick-load, then one guest frame (or a paused present), a
// quick-save and the audio frame.
#pragma once

// Steps while the run flag is set and each step says go on; always 0.
int pc_run(void);
// One loop iteration: 0 to go on, nonzero to stop.
int pc_step(void);
