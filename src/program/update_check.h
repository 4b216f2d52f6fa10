// The update check's start and this build's transport, which has no HTTP client and so fails at
// once. The state it reports into, and the version, are the app's (app/update_state.h).
#pragma once

inline constexpr int kUpdateUrlCapacity = 128;

// Once per process: when the setting update_check (default on) is on, resets the state, begins
// checking and starts the transport.
void platform_update_check_start(void);
// This build's transport: reports at once that there is no HTTP client.
void platform_update_check_begin(void);

// Where a real transport would ask for the latest release; nothing in this build calls them.
const char* pc_update_release_host(void);
const char* pc_update_release_path(void);
const char* pc_update_release_url(void);  // "https://" + host + path
