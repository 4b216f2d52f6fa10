#include "app/file_writer.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

struct Queued {
    std::string file;  // empty: a write no later one replaces
    std::function<void()> write;
};

struct Writer {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Queued> queue;  // not yet running
    bool started = false;
};

// Never destroyed: the exit waits on it after static objects may be gone.
Writer& writer() {
    static Writer* const w = new Writer;
    return *w;
}

// Queued plus running; read by the stop signal's handler, so lock-free atomics.
std::atomic<int> s_pending{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> s_exit_requests{0};
std::atomic<int> s_exit_status{0};
std::atomic<void (*)(const char*)> s_notice{nullptr};

void run_writer() {
    Writer& w = writer();
    for (;;) {
        std::function<void()> write;
        {
            std::unique_lock lock(w.mutex);
            w.changed.wait(lock, [&] { return !w.queue.empty(); });
            write = std::move(w.queue.front().write);
            w.queue.pop_front();
        }
        write();
        write = nullptr;
        {
            const std::lock_guard lock(w.mutex);
            // Decremented under the lock, so that a waiter never misses the last change.
            if (s_pending.fetch_sub(1) == 1 && s_exit_requests.load() > 0) ::_exit(s_exit_status.load());
        }
        w.changed.notify_all();
    }
}

void wait_at_exit() { pc_file_writer_wait(); }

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
    {
        const std::lock_guard lock(w.mutex);
        if (w.started) {
            if (!file.empty()) {
                for (Queued& queued : w.queue) {
                    if (queued.file != file) continue;
                    queued.write = std::move(write);
                    return false;
                }
            }
            s_pending.fetch_add(1);
            w.queue.push_back(Queued{file, std::move(write)});
            w.changed.notify_all();
            return false;
        }
    }
    write();
    return true;
}

void pc_file_writer_wait(void) {
    Writer& w = writer();
    std::unique_lock lock(w.mutex);
    w.changed.wait(lock, [] { return s_pending.load() == 0; });
}

void pc_file_writer_exit_when_done(int status) {
    s_exit_status.store(status);
    if (s_exit_requests.fetch_add(1) > 0 || s_pending.load() == 0) ::_exit(status);
}

bool pc_file_writer_stop_requested(void) { return s_exit_requests.load() > 0; }

void pc_file_writer_set_failure_notice(void (*notice)(const char* what)) { s_notice.store(notice); }

void pc_file_writer_notice_failure(const char* what) {
    if (void (*notice)(const char*) = s_notice.load()) notice(what);
}
