// The program's version and the update check's state: the report that any thread may hand in
// (the program's transport, the control channel), and the state and texts the main thread turns
// it into.
//
// The main thread owns the state: pc_update_tick turns a pending report into it, and the plain
// accessors (pc_update_state, pc_update_latest, pc_update_detail, pc_update_line) read it there
// without a lock. Other threads read it through pc_update_view, a copy taken under the mutex
// that every write of the state holds.
#pragma once

const char* pc_version(void);  // the program's version text

inline constexpr int kUpdateTagCapacity = 32;     // 31 characters
inline constexpr int kUpdateDetailCapacity = 96;  // 95 characters
inline constexpr int kUpdateLineCapacity = 160;   // 159 characters

enum {
    PC_UPDATE_IDLE = 0,
    PC_UPDATE_CHECKING = 1,
    PC_UPDATE_UP_TO_DATE = 2,
    PC_UPDATE_AVAILABLE = 3,
    PC_UPDATE_FAILED = 4,
};

// Any thread: stores the tag and detail (null counts as empty; longer texts are cut to 31 and
// 95 bytes, never inside a UTF-8 character) for the next pc_update_tick.
void pc_update_report(const char* tag, const char* detail);

// Main thread.
void pc_update_tick(void);  // turns a pending report into the state
void pc_update_reset(void);
void pc_update_begin_checking(void);
// Puts the state and its texts in place at once, cut like a report's, and drops a pending report:
// for callers that show a given state without a release to report.
void pc_update_set(int state, const char* latest, const char* detail, const char* line);
int pc_update_state(void);           // one of PC_UPDATE_*
const char* pc_update_latest(void);  // the latest release tag the update check found
const char* pc_update_detail(void);
const char* pc_update_line(void);  // the status line; empty when there is nothing to say

// A consistent copy of the state and its texts, for threads other than the main thread (the
// menu's rows are also built for the control channel's requests).
struct PcUpdateView {
    int state;
    char latest[kUpdateTagCapacity];
    char detail[kUpdateDetailCapacity];
    char line[kUpdateLineCapacity];
};
PcUpdateView pc_update_view(void);
