// Savestates: the machine state record, the CPU state blob and guest memory in one file, written
// beside the old one and renamed over it, checked whole before a load changes anything.
#pragma once

// 1 when a save is possible now; otherwise 0 and, when reason is given, why.
int pc_savestate_allowed(const char** reason);
int pc_savestate(const char* path);  // 0 or -1
int pc_loadstate(const char* path);  // 0 or -1
// Why the last pc_loadstate refused the file's content (a short text for the toast); null when it
// succeeded or failed before the content was read.
const char* pc_loadstate_refusal(void);
