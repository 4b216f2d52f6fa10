// What the control channel calls above itself: the update check's report and its copied view
// (program/update_check.cpp). The program links them; tests supply stand-ins.
#pragma once

inline constexpr int kUpdateTagCapacity = 32;     // 31 characters
inline constexpr int kUpdateDetailCapacity = 96;  // 95 characters
inline constexpr int kUpdateLineCapacity = 160;   // 159 characters

// Any thread: stores the tag and detail (null counts as empty; longer texts are cut to 31 and
// 95 bytes, never inside a UTF-8 character) for the next pc_update_tick.
void pc_update_report(const char* tag, const char* detail);

// A consistent copy of the state and its texts, for threads other than the main thread.
struct PcUpdateView {
    int state;
    char latest[kUpdateTagCapacity];
    char detail[kUpdateDetailCapacity];
    char line[kUpdateLineCapacity];
};
PcUpdateView pc_update_view(void);
