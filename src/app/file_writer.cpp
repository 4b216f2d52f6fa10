#include "app/file_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/game_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pause before the writer tries a failed file again by itself: it doubles from the first to the cap.
constexpr auto kFirstRetryPause = std::chrono::milliseconds(500);
constexpr auto kLongestRetryPause = std::chrono::seconds(4);

struct Queued {
    std::string file;  // empty: a write no later one replaces
    std::function<void()> write;
};

// A file's edits between their change and the disk.
struct FileEdits {
    pc_file_edits pending;      // not taken by a write yet
    pc_file_edits writing;      // taken by the write running now
    pc_file_edits_write write;  // the newest one handed in
    int failures = 0;           // tries of the pending edits that failed in a row
    bool changed = false;       // an edit came since the last try
    std::optional<Clock::time_point> retry_at;
};

struct Writer {
    std::mutex writing;  // held by the write of edits running now (callers before the start may be several)
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Queued> queue;  // not yet running
    std::map<std::string, FileEdits> files;
    bool started = false;
    bool finishing = false;
    int tries = 0;  // writes of edits done, for the log
};

// Never destroyed: the exit waits on it after static objects may be gone.
Writer& writer() {
    static Writer* const w = new Writer;
    return *w;
}

// Queued plus running.
std::atomic<int> s_pending{0};
std::atomic<void (*)(const char*)> s_notice{nullptr};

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

// Writes the file's pending edits once, on the one thread that writes files at the time (the writer's, the caller's
// before the start, the end's after the drain). A failure puts them back ahead of the edits made meanwhile, whose
// newer values win.
bool write_edits(const std::string& file, bool last) {
    Writer& w = writer();
    const std::lock_guard one_at_a_time(w.writing);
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
        attempt.last = last;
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
            if (w.started && !w.finishing) f.retry_at = Clock::now() + retry_pause(f.failures);
        }
        f.writing.clear();
        if (f.pending.empty()) w.files.erase(file);
    }
    w.changed.notify_all();
    if (ok && failures > 0) {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "app", "%s written after %d failed tries", file.c_str(), failures);
    }
    return ok;
}

// Queues write, replacing a queued write of the same file; under the writer's lock.
void enqueue_locked(Writer& w, const std::string& file, std::function<void()> write) {
    if (!file.empty()) {
        for (Queued& queued : w.queue) {
            if (queued.file != file) continue;
            queued.write = std::move(write);
            return;
        }
    }
    s_pending.fetch_add(1);
    w.queue.push_back(Queued{file, std::move(write)});
    w.changed.notify_all();
}

void enqueue_edits_locked(Writer& w, const std::string& file) {
    enqueue_locked(w, file, [file] { write_edits(file, false); });
}

// The earliest retry that is due or next, when the game still runs.
std::optional<Clock::time_point> next_retry_locked(Writer& w, std::string& file) {
    std::optional<Clock::time_point> next;
    if (w.finishing) return next;
    for (const auto& [name, f] : w.files) {
        if (f.retry_at && (!next || *f.retry_at < *next)) {
            next = f.retry_at;
            file = name;
        }
    }
    return next;
}

void run_writer() {
    Writer& w = writer();
    for (;;) {
        std::function<void()> write;
        {
            std::unique_lock lock(w.mutex);
            while (w.queue.empty()) {
                std::string file;
                const std::optional<Clock::time_point> retry = next_retry_locked(w, file);
                if (!retry) {
                    w.changed.wait(lock);
                } else if (*retry <= Clock::now()) {
                    w.files[file].retry_at.reset();
                    enqueue_edits_locked(w, file);
                } else {
                    w.changed.wait_until(lock, *retry);
                }
            }
            write = std::move(w.queue.front().write);
            w.queue.pop_front();
        }
        write();
        write = nullptr;
        {
            // Decremented under the lock, so that a waiter never misses the last change.
            const std::lock_guard lock(w.mutex);
            s_pending.fetch_sub(1);
        }
        w.changed.notify_all();
    }
}

void wait_at_exit() { pc_file_writer_wait(); }

void refuse(const std::string& file, const std::string& keys) {
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "app", "not saved, asked for while the game ends: %s%s%s%s",
                         file.empty() ? "a write" : file.c_str(), keys.empty() ? "" : " (", keys.c_str(),
                         keys.empty() ? "" : ")");
}

}  // namespace

void pc_file_writer_start(void) {
    Writer& w = writer();
    {
        const std::lock_guard lock(w.mutex);
        if (w.started) return;
        w.started = true;
    }
    std::thread(run_writer).detach();
    std::atexit(wait_at_exit);
}

bool pc_file_writer_submit(std::function<void()> write) {
    return pc_file_writer_submit_file(std::string(), std::move(write));
}

bool pc_file_writer_submit_file(const std::string& file, std::function<void()> write) {
    Writer& w = writer();
    bool refused = false;
    {
        const std::lock_guard lock(w.mutex);
        refused = w.finishing;
        if (w.started && !refused) {
            enqueue_locked(w, file, std::move(write));
            return false;
        }
    }
    if (refused) {
        refuse(file, std::string());
        return false;
    }
    write();
    return true;
}

pc_file_write_outcome pc_file_writer_edit(const std::string& file, const std::string& key,
                                          std::shared_ptr<const void> value, pc_file_edits_write write) {
    Writer& w = writer();
    bool refused = false;
    {
        const std::lock_guard lock(w.mutex);
        refused = w.finishing;
        if (!refused) {
            FileEdits& f = w.files[file];
            merge_edit(f.pending, pc_file_edit{key, std::move(value)});
            f.changed = true;
            f.write = std::move(write);
            if (w.started) {
                enqueue_edits_locked(w, file);
                return pc_file_write_outcome::queued;
            }
        }
    }
    if (refused) {
        refuse(file, key);
        return pc_file_write_outcome::refused;
    }
    return write_edits(file, false) ? pc_file_write_outcome::written : pc_file_write_outcome::failed;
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
    w.changed.wait(lock, [] { return s_pending.load() == 0; });
}

void pc_file_writer_finish(void) {
    Writer& w = writer();
    std::vector<std::string> failed;
    {
        std::unique_lock lock(w.mutex);
        if (w.finishing) return;
        w.finishing = true;
        for (auto& [name, f] : w.files) f.retry_at.reset();
        w.changed.notify_all();
        w.changed.wait(lock, [] { return s_pending.load() == 0; });
        for (const auto& [name, f] : w.files) failed.push_back(name);
    }
    // The writer thread stays idle from here on: nothing is queued, and it tries no file by itself.
    for (const std::string& file : failed) write_edits(file, true);
    std::vector<std::string> lost;
    int tries = 0;
    {
        const std::lock_guard lock(w.mutex);
        tries = w.tries;
        for (const auto& [name, f] : w.files) lost.push_back(name + " (" + keys_of(f.pending) + ")");
    }
    for (const std::string& what : lost)
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "app", "not saved: %s", what.c_str());
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "app", "player files: %d writes of edits in this run", tries);
}

void pc_file_writer_set_failure_notice(void (*notice)(const char* what)) { s_notice.store(notice); }

void pc_file_writer_notice_failure(const char* what) {
    if (void (*notice)(const char*) = s_notice.load()) notice(what);
}
