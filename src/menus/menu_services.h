// What the menu calls in components not built into a room yet; the program supplies them.
#pragma once

const char* pc_version(void);  // the program's version text

inline constexpr int kUpdateTagCapacity = 32;     // 31 characters
inline constexpr int kUpdateDetailCapacity = 96;  // 95 characters
inline constexpr int kUpdateLineCapacity = 160;   // 159 characters

// A consistent copy of the update check's state and its texts, for threads other than the main
// thread (the menu's rows are also built for the control channel's requests).
struct PcUpdateView {
    int state;
    char latest[kUpdateTagCapacity];
    char detail[kUpdateDetailCapacity];
    char line[kUpdateLineCapacity];
};
PcUpdateView pc_update_view(void);
