#include "app/file_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/end_request.h"
#include "app/game_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pause before the writer tries a failed file again by itself: it doubles from the first to the cap.
constexpr auto kFirstRetryPause = std::chrono::milliseconds(500);
constexpr auto kLongestRetryPause = std::chrono::seconds(4);
// How often the end's drain hands its caller a turn.
constexpr auto kFinishTurn = std::chrono::milliseconds(20);

// A file's edits between their change and the disk.
struct FileEdits {
    std::string folder;
    pc_file_edits pending;      // not taken by a write yet
    pc_file_edits writing;      // taken by the write running now
    pc_file_edits_write write;  // the newest one handed in
    int failures = 0;           // tries of the pending edits that failed in a row
    bool changed = false;       // an edit came since the last try
    bool queued = false;        // a write of it waits in its folder's queue
    std::optional<Clock::time_point> retry_at;
};

// One folder's writes: in order, on a thread of their own once the writer started.
struct Folder {
    std::mutex writing;             // held by the write running now (callers before the start may be several)
    std::deque<std::string> queue;  // files whose write waits
    bool thread = false;
    bool given_up_in_end = false;  // a try of this folder failed in the end: its lock holder is not waited for again
};

struct Writer {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::unique_ptr<Folder>> folders;  // never erased: their threads hold them
    std::map<std::string, FileEdits> files;
    int queued = 0;  // writes queued or running, in every folder
    bool started = false;
    // Closed but for the end's own writes, made on end_thread until the finish (the end's request closes it too).
    bool closed = false;
    std::thread::id end_thread;
    bool finishing = false;
    Clock::time_point end_limit{};
    int tries = 0;  // writes of edits done, for the log
};

// Never destroyed: a folder's thread may still run while the process exits.
Writer& writer() {
    static Writer* const w = new Writer;
    return *w;
}

std::atomic<void (*)(const char*)> s_notice{nullptr};

// The folder as one name however the file was named (relative, absolute, through a link), so that the files of one
// folder share its thread and never wait on each other's lock descriptor.
std::string folder_of(const std::string& file) {
    std::filesystem::path folder = std::filesystem::path(file).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) return folder.native();
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().native() : resolved.native();
}

Folder& folder_locked(Writer& w, const std::string& name) {
    std::unique_ptr<Folder>& folder = w.folders[name];
    if (!folder) folder = std::make_unique<Folder>();
    return *folder;
}

void merge_edit(pc_file_edits& edits, const pc_file_edit& edit) {
    const auto same =
        std::find_if(edits.begin(), edits.end(), [&](const pc_file_edit& e) { return e.key == edit.key; });
    if (same != edits.end()) {
        same->value = edit.value;
    } else {
        edits.push_back(edit);
    }
}

std::string keys_of(const pc_file_edits& edits) {
    std::string keys;
    for (const pc_file_edit& edit : edits) keys += (keys.empty() ? "" : ", ") + edit.key;
    return keys;
}

Clock::duration retry_pause(int failures) {
    Clock::duration pause = kFirstRetryPause;
    for (int n = 1; n < failures && pause < kLongestRetryPause; ++n) pause *= 2;
    return std::min<Clock::duration>(pause, kLongestRetryPause);
}

void run_folder(std::string name, Folder* folder);

// Queues a write of file on its folder's thread, unless one waits there already (it will carry the newest edits).
void enqueue_locked(Writer& w, const std::string& file) {
    FileEdits& f = w.files[file];
    if (f.queued) return;
    f.queued = true;
    ++w.queued;
    Folder& folder = folder_locked(w, f.folder);
    folder.queue.push_back(file);
    if (!folder.thread) {
        folder.thread = true;
        std::thread(run_folder, f.folder, &folder).detach();
    }
    w.changed.notify_all();
}

// Writes the file's pending edits once, on the one thread that writes its folder at the time (the folder's own, the
// caller's before the start). A failure puts them back ahead of the edits made meanwhile, whose newer values win.
bool write_edits(const std::string& file) {
    Writer& w = writer();
    Folder* folder = nullptr;
    {
        const std::lock_guard lock(w.mutex);
        const auto found = w.files.find(file);
        if (found == w.files.end()) return true;
        folder = &folder_locked(w, found->second.folder);
    }
    const std::lock_guard one_at_a_time(folder->writing);
    pc_file_edits edits;
    pc_file_edits_write write;
    pc_file_write_try attempt;
    {
        const std::lock_guard lock(w.mutex);
        const auto found = w.files.find(file);
        if (found == w.files.end() || found->second.pending.empty()) return true;
        FileEdits& f = found->second;
        f.writing = std::move(f.pending);
        f.pending.clear();
        f.retry_at.reset();
        edits = f.writing;
        write = f.write;
        attempt.failures = f.failures;
        attempt.retry = f.failures > 0 && !f.changed;
        attempt.last = w.finishing;
        if (w.finishing) attempt.give_up_by = folder->given_up_in_end ? Clock::now() : w.end_limit;
        f.changed = false;
        ++w.tries;
    }
    const bool ok = write(edits, attempt);
    int failures = 0;
    {
        const std::lock_guard lock(w.mutex);
        FileEdits& f = w.files[file];
        failures = f.failures;
        if (ok) {
            f.failures = 0;
        } else {
            pc_file_edits back = std::move(f.writing);
            for (const pc_file_edit& edit : f.pending) merge_edit(back, edit);
            f.pending = std::move(back);
            ++f.failures;
            if (w.finishing) {
                folder->given_up_in_end = true;
                // Begun before the end: the end's one last try follows, without waiting for the lock again.
                if (!attempt.last && w.started) enqueue_locked(w, file);
            } else if (w.started) {
                f.retry_at = Clock::now() + retry_pause(f.failures);
            }
        }
        f.writing.clear();
        if (f.pending.empty() && !f.queued) w.files.erase(file);
    }
    w.changed.notify_all();
    if (ok && failures > 0) {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "app", "%s written after %d failed tries", file.c_str(), failures);
    }
    return ok;
}

// The earliest retry of the folder's files that is due or next, while the game runs.
std::optional<Clock::time_point> next_retry_locked(Writer& w, const std::string& folder, std::string& file) {
    std::optional<Clock::time_point> next;
    if (w.finishing) return next;
    for (const auto& [name, f] : w.files) {
        if (f.folder == folder && f.retry_at && (!next || *f.retry_at < *next)) {
            next = f.retry_at;
            file = name;
        }
    }
    return next;
}

void run_folder(std::string name, Folder* folder) {
    Writer& w = writer();
    for (;;) {
        std::string file;
        {
            std::unique_lock lock(w.mutex);
            while (folder->queue.empty()) {
                const std::optional<Clock::time_point> retry = next_retry_locked(w, name, file);
                if (!retry) {
                    w.changed.wait(lock);
                } else if (*retry <= Clock::now()) {
                    w.files[file].retry_at.reset();
                    enqueue_locked(w, file);
                } else {
                    w.changed.wait_until(lock, *retry);
                }
            }
            file = std::move(folder->queue.front());
            folder->queue.pop_front();
            w.files[file].queued = false;
        }
        write_edits(file);
        {
            // Counted down under the lock, so that a waiter never misses the last change.
            const std::lock_guard lock(w.mutex);
            --w.queued;
            const auto found = w.files.find(file);
            if (found != w.files.end() && found->second.pending.empty() && found->second.writing.empty() &&
                !found->second.queued)
                w.files.erase(found);
        }
        w.changed.notify_all();
    }
}

// Whether an edit asked for now on this thread is refused: the writer is closed but for the end's own writes.
bool closed_locked(const Writer& w) {
    if (w.finishing) return true;
    if (!w.closed && pc_end_requested() == 0) return false;
    return !w.closed || std::this_thread::get_id() != w.end_thread;
}

// What the files hold in memory only, by file and key: (pending and being written).
std::vector<std::string> unwritten_locked(const Writer& w) {
    std::vector<std::string> lost;
    for (const auto& [name, f] : w.files) {
        pc_file_edits all = f.writing;
        for (const pc_file_edit& edit : f.pending) merge_edit(all, edit);
        if (!all.empty()) lost.push_back(name + " (" + keys_of(all) + ")");
    }
    return lost;
}

}  // namespace

void pc_file_writer_start(void) {
    Writer& w = writer();
    const std::lock_guard lock(w.mutex);
    w.started = true;
}

pc_file_write_outcome pc_file_writer_edit(const std::string& file, const std::string& key,
                                          std::shared_ptr<const void> value, pc_file_edits_write write) {
    Writer& w = writer();
    bool refused = false;
    {
        const std::lock_guard lock(w.mutex);
        refused = closed_locked(w);
        if (!refused) {
            FileEdits& f = w.files[file];
            f.folder = folder_of(file);
            merge_edit(f.pending, pc_file_edit{key, std::move(value)});
            f.changed = true;
            f.write = std::move(write);
            if (w.started) {
                enqueue_locked(w, file);
                return pc_file_write_outcome::queued;
            }
        }
    }
    if (refused) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "app", "not saved, asked for while the game ends: %s (%s)",
                             file.c_str(), key.c_str());
        return pc_file_write_outcome::refused;
    }
    return write_edits(file) ? pc_file_write_outcome::written : pc_file_write_outcome::failed;
}

std::shared_ptr<const void> pc_file_writer_unwritten(const std::string& file, const std::string& key) {
    Writer& w = writer();
    const std::lock_guard lock(w.mutex);
    const auto found = w.files.find(file);
    if (found == w.files.end()) return nullptr;
    for (const pc_file_edits* edits : {&found->second.pending, &found->second.writing}) {
        for (const pc_file_edit& edit : *edits)
            if (edit.key == key) return edit.value;
    }
    return nullptr;
}

void pc_file_writer_wait(void) {
    Writer& w = writer();
    std::unique_lock lock(w.mutex);
    w.changed.wait(lock, [&] { return w.queued == 0; });
}

void pc_file_writer_close(void) {
    Writer& w = writer();
    const std::lock_guard lock(w.mutex);
    if (w.closed) return;
    w.closed = true;
    w.end_thread = std::this_thread::get_id();
}

int pc_file_writer_finish(int (*turn)(void)) {
    Writer& w = writer();
    std::vector<std::string> last;  // before the start: tried here, in turn
    bool stopped = false;
    {
        std::unique_lock lock(w.mutex);
        if (w.finishing) return 0;
        w.finishing = true;
        w.closed = true;
        w.end_limit = Clock::now() + kPcFileWriterEndLimit;
        for (auto& [name, f] : w.files) {
            f.retry_at.reset();
            if (f.pending.empty()) continue;
            if (w.started) {
                enqueue_locked(w, name);
            } else {
                last.push_back(name);
            }
        }
        w.changed.notify_all();
        while (w.queued != 0 && !stopped) {
            if (turn == nullptr) {
                w.changed.wait(lock);
                continue;
            }
            w.changed.wait_for(lock, kFinishTurn);
            lock.unlock();
            stopped = turn() != 0;
            lock.lock();
        }
    }
    for (const std::string& file : last) write_edits(file);
    std::vector<std::string> lost;
    int tries = 0;
    {
        const std::lock_guard lock(w.mutex);
        tries = w.tries;
        lost = unwritten_locked(w);
    }
    for (const std::string& what : lost)
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "app", "not saved: %s", what.c_str());
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "app", "player files: %d writes of edits in this run", tries);
    return stopped ? 1 : 0;
}

void pc_file_writer_set_failure_notice(void (*notice)(const char* what)) { s_notice.store(notice); }

void pc_file_writer_notice_failure(const char* what) {
    if (void (*notice)(const char*) = s_notice.load()) notice(what);
}
