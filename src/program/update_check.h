// The program's version and the update check: its state, the report that any thread may hand
// in, and the transport of this build, which has no HTTP client and so fails at once.
//
// The main thread owns the state: pc_update_tick turns a pending report into it, and the plain
// accessors (pc_update_state, pc_update_latest, pc_update_detail, pc_update_line) read it there
// without a lock. Other threads read it through pc_update_view, a copy taken under the mutex
// that every write of the state holds.
#pragma once

#include "control/control_services.h"  // pc_update_report
#include "frame/frame_services.h"      // pc_update_tick, pc_update_state, pc_update_line
#include "menus/menu_services.h"       // pc_version, pc_update_view

inline constexpr int kUpdateUrlCapacity = 128;

enum {
    PC_UPDATE_IDLE = 0,
    PC_UPDATE_CHECKING = 1,
    PC_UPDATE_UP_TO_DATE = 2,
    PC_UPDATE_AVAILABLE = 3,
    PC_UPDATE_FAILED = 4,
};

// Once per process: when the setting update_check (default on) is on, resets the state, begins
// checking and starts the transport.
void platform_update_check_start(void);
// This build's transport: reports at once that there is no HTTP client.
void platform_update_check_begin(void);

// Main thread.
void pc_update_reset(void);
void pc_update_begin_checking(void);
const char* pc_update_latest(void);  // the latest release tag the update check found
const char* pc_update_detail(void);

// Where a real transport would ask for the latest release; nothing in this build calls them.
const char* pc_update_release_host(void);
const char* pc_update_release_path(void);
const char* pc_update_release_url(void);  // "https://" + host + path
