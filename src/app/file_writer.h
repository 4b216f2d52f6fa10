// The writer of player files that a frame asks for (the profile at a level's end, a setting the menu or F11
// changes): once started, the writes run in order on a thread of their own, so a slow disk delays the file and
// never the frame, which the watchdog times. Before the start (tools, tests) a write runs on the caller at once.
// Every normal end of the process waits for the writes still queued; a write of a file that is still queued
// behind another is replaced by the newer one of that file, so an end waits for at most one write per file
// beside the one running.
#pragma once

#include <functional>
#include <string>

// From now on writes queue for the writer thread. Also makes the process's normal exit wait for them.
void pc_file_writer_start(void);
// Runs write on the writer thread after the writes before it, or at once on the caller when not started.
// Returns true when it ran at once.
bool pc_file_writer_submit(std::function<void()> write);
// As pc_file_writer_submit, for a write of one file: when a write of the same file is still queued (not yet
// running), this one takes its place in the queue and the older one never runs. So write must carry every
// change of the one it replaces: it reads the file's pending changes when it runs, not when it is submitted.
bool pc_file_writer_submit_file(const std::string& file, std::function<void()> write);
// Blocks until every write submitted so far has run (at once when none is queued).
void pc_file_writer_wait(void);
// For a stop signal's handler (async-signal-safe): ends the process with status at once when no write is
// queued or running, or, on a second request, at once anyway; otherwise the writer ends it after its last write.
// From the first request on, pc_file_writer_stop_requested() is true.
void pc_file_writer_exit_when_done(int status);
// True once a stop signal asked for the end (async-signal-safe): the frame loop runs no frame after it, so the
// game takes no further write-backs while the writes drain.
bool pc_file_writer_stop_requested(void);
// A write that failed on the writer thread, for the toast a player sees; what is the text for it. Installed at
// start by the shell; null leaves it at the log line.
void pc_file_writer_set_failure_notice(void (*notice)(const char* what));
void pc_file_writer_notice_failure(const char* what);
