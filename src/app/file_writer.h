// The writer of player files that a frame asks for (the profile at a level's end, a setting the menu or F11
// changes, a quick-save): once started, the writes run in order on a thread of their own, so a slow disk delays the
// file and never the frame, which the watchdog times. Before the start (tools, tests) a write runs on the caller at
// once. A write of a file that is still queued behind another is replaced by the newer one of that file, so an end
// waits for at most one write per file beside the one running.
//
// A file's changes are its pending edits, one a key (a setting's name, a level, the save), kept here until a write
// puts them on disk: a write that fails (the folder's lock given up, a full disk, an I/O error) puts them back, and
// the next write of the file carries them with its own. While the game runs the writer tries such a file again by
// itself, after a pause that grows to a few seconds; the end's pc_file_writer_finish tries once more, and only then
// are they lost, with an error line naming them. Edits a successful write took are gone: they never come back over
// a later hand edit or another copy's change of the same key.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One change of a file that is not on disk yet: what it changes and its new value (the owner's own type).
struct pc_file_edit {
    std::string key;
    std::shared_ptr<const void> value;
};
// A file's pending edits, one a key, in the order of their first change.
using pc_file_edits = std::vector<pc_file_edit>;

template <typename Value>
const Value& pc_file_edit_value(const pc_file_edit& edit) {
    return *static_cast<const Value*>(edit.value.get());
}

// How the write of a file's edits is tried.
struct pc_file_write_try {
    int failures = 0;    // tries of these edits that failed before this one
    bool retry = false;  // the writer's own try again: nothing changed since the last one failed
    bool last = false;   // the end's last try: a failure now loses them
    // Whether a failure of this try is told at error level (and, but for the last, with the toast): a change's own
    // write and the last try are; the quiet retries between them go to the debug log.
    bool told() const { return !retry || last; }
    bool toast() const { return !retry && !last; }
};

// Writes the file with every edit in edits (on the writer thread once started); true when the file holds them.
// Logs its own failure, at error level when attempt.told().
using pc_file_edits_write = std::function<bool(const pc_file_edits& edits, const pc_file_write_try& attempt)>;

enum class pc_file_write_outcome {
    queued,   // on its way: the writer runs it later
    written,  // ran at once (not started) and the file holds it
    failed,   // ran at once and failed: the edit stays pending for the file's next write
    refused,  // asked after pc_file_writer_finish: not saved (logged)
};

// From now on writes queue for the writer thread. Also makes the process's normal exit wait for them.
void pc_file_writer_start(void);
// Runs write on the writer thread after the writes before it, or at once on the caller when not started.
// Returns true when it ran at once.
bool pc_file_writer_submit(std::function<void()> write);
// As pc_file_writer_submit, for a write of one file: when a write of the same file is still queued (not yet
// running), this one takes its place in the queue and the older one never runs. So write must carry every
// change of the one it replaces: it reads the file's pending changes when it runs, not when it is submitted.
bool pc_file_writer_submit_file(const std::string& file, std::function<void()> write);
// Adds the change of key to file's pending edits (a pending change of the same key takes the new value in its
// place) and asks for a write of the file, which write does: the newest write handed in for a file writes all its
// edits.
pc_file_write_outcome pc_file_writer_edit(const std::string& file, const std::string& key,
                                          std::shared_ptr<const void> value, pc_file_edits_write write);
// The newest value of key for file that is not known to be on disk (pending or being written), or null.
std::shared_ptr<const void> pc_file_writer_unwritten(const std::string& file, const std::string& key);
// Blocks until every write submitted so far has run (at once when none is queued).
void pc_file_writer_wait(void);
// The end's drain, for the one end sequence, on any thread but the writer's. From its call on, new writes and edits
// are refused (each logged at warning level as not saved); the writes queued before it run; each file whose edits
// are still pending (a write of them failed) gets one last try; and edits that try fails to save are logged at
// error level by file and key. Returns when that is done: every write's lock wait has a limit, so it is bounded.
// A second call returns at once.
void pc_file_writer_finish(void);
// A write that failed on the writer thread, for the toast a player sees; what is the text for it. Installed at
// start by the shell; null leaves it at the log line.
void pc_file_writer_set_failure_notice(void (*notice)(const char* what));
void pc_file_writer_notice_failure(const char* what);
