// The writer of player files that a frame asks for (the profile at a level's end, a setting the menu or F11
// changes, a quick-save): once started, the writes run off the frame, so a slow disk delays the file and never the
// frame, which the watchdog times. Each folder's files are written in order on a thread of the folder's own, so a
// wait for one folder's lock (another copy of the program holds it) holds up no file of another folder. Before the
// start (tools, tests) a write runs on the caller at once. A file has at most one write queued: a change made while
// one waits goes out with it, so an end waits for at most one write per file beside the one running.
//
// A file's changes are its pending edits, one a key (a setting's name, a level, the save), kept here until a write
// puts them on disk: a write that fails (the folder's lock given up, a full disk, an I/O error) puts them back, and
// the next write of the file carries them with its own. While the game runs the writer tries such a file again by
// itself, after a pause that grows to a few seconds; the end's pc_file_writer_finish tries once more, and only then
// are they lost, with an error line naming them. Edits a successful write took are gone: they never come back over
// a later hand edit or another copy's change of the same key.
//
// From the end's request on (pc_end_requested) the writer is closed but for the end's own writes: an edit asked for
// then is not saved, and a warning line says so, unless it is asked on the thread that called pc_file_writer_close
// before pc_file_writer_finish (the end's quick-save).
#pragma once

#include <chrono>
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
    // When a wait for the folder's lock gives up at the latest: the end's share of its one limit (now, when the
    // end already gave up on this folder's lock holder). Pass it to kestov::player_file::update.
    std::chrono::steady_clock::time_point give_up_by = std::chrono::steady_clock::time_point::max();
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
    refused,  // asked while the game ends: not saved (logged)
};

// The longest the end waits in all for the folders' locks of the files it writes, however many files and tries.
inline constexpr std::chrono::seconds kPcFileWriterEndLimit{30};

// From now on writes queue for the writer's threads.
void pc_file_writer_start(void);
// Adds the change of key to file's pending edits (a pending change of the same key takes the new value in its
// place) and asks for a write of the file, which write does: the newest write handed in for a file writes all its
// edits.
pc_file_write_outcome pc_file_writer_edit(const std::string& file, const std::string& key,
                                          std::shared_ptr<const void> value, pc_file_edits_write write);
// The newest value of key for file that is not known to be on disk (pending or being written), or null.
std::shared_ptr<const void> pc_file_writer_unwritten(const std::string& file, const std::string& key);
// Blocks until every write asked for so far has run (at once when none is queued).
void pc_file_writer_wait(void);
// The end, on the thread that runs it: from now on only the end's own writes, asked on this thread, are taken.
void pc_file_writer_close(void);
// The end's drain, on any thread but the writer's. From its call on, every edit is refused (logged at warning level
// as not saved); the writes queued before it run; each file whose edits are still pending gets one last try; and
// edits that try fails to save are logged at error level by file and key. The lock waits of all this end within
// kPcFileWriterEndLimit of the call (a lock holder the end gave up on is not waited for again), so it is bounded.
// While it waits, turn (when given) is called on the caller's thread every few milliseconds: when it returns
// nonzero the drain stops at once, names every edit not on disk as not saved, and returns 1. Else 0. A second call
// returns 0 at once.
int pc_file_writer_finish(int (*turn)(void) = nullptr);
// A write that failed on the writer thread, for the toast a player sees; what is the text for it. Installed at
// start by the shell; null leaves it at the log line.
void pc_file_writer_set_failure_notice(void (*notice)(const char* what));
void pc_file_writer_notice_failure(const char* what);
