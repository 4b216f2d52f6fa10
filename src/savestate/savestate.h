// Savestates: the machine state record, the CPU state blob and guest memory in one file, written
// beside the old one and renamed over it, checked whole before a load changes anything. A save copies
// the machine at once and leaves the file to the player-file writer, so a slow disk never holds up
// the frames; a load of a path whose save is still on its way takes that save.
#pragma once

// 1 when a save is possible now; otherwise 0 and, when reason is given, why.
int pc_savestate_allowed(const char** reason);
// 0 when written, -1 when not; 1 when the writer thread writes it later and shows "STATE SAVED" or
// "SAVE FAILED" (with the error in the log) once it has.
int pc_savestate(const char* path);
int pc_loadstate(const char* path);  // 0 or -1
// 1 when a load of the path has a save to read: the file is there, or a save of it is on its way to the disk.
int pc_savestate_present(const char* path);
// Why the last pc_loadstate refused the file's content (a short text for the toast); null when it
// succeeded or failed before the content was read.
const char* pc_loadstate_refusal(void);
