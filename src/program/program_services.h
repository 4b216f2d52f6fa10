// What main calls in components that sit in no room yet; each is defined by the component
// named, and the program links them.
#pragma once

// ---- Disk setup: the remembered disks, or the setup screen -------------------------------------

// 1 with the Disk.1, Disk.2 and Disk.3 paths in paths[0..2] (alive for the whole process);
// 0 when no disks were obtained (main then exits with status 1).
extern "C" int desktop_setup_disks(const char** paths, int capacity);

// ---- Control channel ----------------------------------------------------------------------------

// Starts the HTTP control channel when the setting http is above 0.
void pc_control_server_start(void);
// Stops it and waits for its running requests: before the runtime and guest memory go.
void pc_control_server_stop(void);
