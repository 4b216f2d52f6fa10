// Fatal-signal handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) that write
// a crash report to standard error and the crash log and end the process
// with status 3.
#pragma once

extern "C" {

// Installs the handlers, loads the settings file (pc_config_load) and opens the
// crash log: the setting crash_log (environment, override or file), else
// crash.log in the development tree's scratch folder. 1 when a crash log is
// open, 0 when reports go to standard error only; a crash_log that cannot be
// opened gives a warning naming it and the cause. The handlers run on an
// alternate stack of the calling thread, so a stack overflow there is still
// reported; other threads have no such stack.
int pc_crash_report_install(void);
// The open crash log's path, or null.
const char* pc_crash_report_path(void);

}  // extern "C"
