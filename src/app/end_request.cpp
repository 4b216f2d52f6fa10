#include "app/end_request.h"

#include <unistd.h>

#include <atomic>

namespace {

// Read and written from signal handlers: lock-free atomics only.
std::atomic<int> s_requested{0};
std::atomic<int> s_stop_signals{0};
std::atomic<int> s_status{0};
std::atomic<int> s_draining{0};
std::atomic<int> s_again{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void pc_end_request(void) {
    if (s_draining.load() != 0) s_again.store(1);
    s_requested.store(1);
}

void pc_end_on_stop_signal(void) {
    // The drain watches for a request again and says what it leaves; elsewhere the end may be stuck.
    if (s_stop_signals.fetch_add(1) > 0 && s_draining.load() == 0) ::_exit(s_status.load());
    pc_end_request();
}

void pc_end_drain_begins(void) { s_draining.store(1); }

int pc_end_asked_again(void) { return s_again.load(); }

void pc_end_note_failure(void) { s_status.store(1); }

int pc_end_requested(void) { return s_requested.load(); }

int pc_end_status(void) { return s_status.load(); }
