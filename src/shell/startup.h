// Wiring the rooms together at start: what the lower rooms call in the ones above them is handed
// to them here, as function tables and callbacks, before the machine is brought up.
#pragma once

// The presentation host's frame services, the frame loop's hooks and options opener, and the input
// routing.
// Main thread, once, before the bring-up.
void shell_start(void);
