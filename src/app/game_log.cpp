// Leveled messages, category levels and the per-thread capture.
#include "app/game_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr size_t kMessageSize = 2048;
constexpr int kCategorySlots = 16;
constexpr size_t kCategoryNameSize = 32;

enum SlotState : uint32_t { kSlotFree = 0, kSlotClaiming = 1, kSlotReady = 2 };

struct CategoryLevel {
    std::atomic<uint32_t> state{kSlotFree};
    std::atomic<int32_t> level{0};
    char name[kCategoryNameSize] = {};
};

struct Capture {
    char* buffer = nullptr;
    size_t capacity = 0;
    size_t used = 0;
};

std::atomic<int> s_min_level{TOLVERCAST_LOG_INFO};
// The sink and its context are set at start-up; both are atomics so that a
// late change cannot tear a pointer that another thread is reading.
std::atomic<tolvercast_log_sink> s_sink{nullptr};
std::atomic<void*> s_sink_context{nullptr};
CategoryLevel s_category_levels[kCategorySlots];
// Slots ever made ready: with none (the usual case) a filtered-out message skips the name search.
std::atomic<int> s_ready_categories{0};
thread_local Capture t_capture;

// Identical error lines are rate-limited: a faulting handler the frame loop calls 150 times a
// second would otherwise bury every other line. Per second, the first few of one text pass; the
// rest are counted and told in one line when that text next comes up or when any later line
// finds its second over.
constexpr uint32_t kRepeatBurst = 5;
constexpr size_t kRepeatSlots = 8;
constexpr auto kRepeatWindow = std::chrono::seconds(1);

struct RepeatSlot {
    bool used = false;
    std::string category;
    std::string message;
    std::chrono::steady_clock::time_point window_start{};
    std::chrono::steady_clock::time_point last_seen{};
    uint32_t count = 0;       // lines of this text in the current second
    uint32_t suppressed = 0;  // of those, not passed on
};

struct Repeats {
    std::mutex lock;
    RepeatSlot slots[kRepeatSlots];
    std::atomic<bool> any_suppressed{false};
};

Repeats& repeats() {
    static Repeats r;
    return r;
}

struct Summary {
    std::string category;
    std::string message;
};

void take_summary(RepeatSlot& slot, std::vector<Summary>& out) {
    if (slot.suppressed == 0) return;
    char line[kMessageSize];
    std::snprintf(line, sizeof line, "last message repeated %u more times: %s", slot.suppressed, slot.message.c_str());
    out.push_back({slot.category, line});
    slot.suppressed = 0;
}

// Takes the summaries of the suppressed texts, all but except, whose second is over.
void take_due_summaries(Repeats& r, std::chrono::steady_clock::time_point now, const RepeatSlot* except,
                        std::vector<Summary>& out) {
    for (RepeatSlot& slot : r.slots) {
        if (&slot != except && slot.suppressed != 0 && now - slot.window_start >= kRepeatWindow) {
            take_summary(slot, out);
        }
    }
}

void note_suppressed(Repeats& r) {
    bool any = false;
    for (const RepeatSlot& slot : r.slots) any = any || slot.suppressed != 0;
    r.any_suppressed = any;
}

// Whether an error line passes; summaries due are added to out, to be written first.
bool error_line_passes(const char* category, const char* message, std::vector<Summary>& out) {
    Repeats& r = repeats();
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> hold(r.lock);
    RepeatSlot* match = nullptr;
    RepeatSlot* oldest = &r.slots[0];
    for (RepeatSlot& slot : r.slots) {
        if (slot.used && slot.category == category && slot.message == message) match = &slot;
        if (!slot.used || (oldest->used && slot.last_seen < oldest->last_seen)) oldest = &slot;
    }
    take_due_summaries(r, now, match, out);
    bool passes = true;
    if (match == nullptr) {
        take_summary(*oldest, out);
        *oldest = RepeatSlot{true, category, message, now, now, 1, 0};
    } else {
        match->last_seen = now;
        if (now - match->window_start >= kRepeatWindow) {
            take_summary(*match, out);
            match->window_start = now;
            match->count = 0;
        }
        if (++match->count > kRepeatBurst) {
            ++match->suppressed;
            passes = false;
        }
    }
    note_suppressed(r);
    return passes;
}

// Any line may close the second of a suppressed error text; usually none is pending.
void due_summaries(std::vector<Summary>& out) {
    Repeats& r = repeats();
    if (!r.any_suppressed.load()) return;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> hold(r.lock);
    take_due_summaries(r, now, nullptr, out);
    note_suppressed(r);
}

const char* level_word(int level) {
    switch (level) {
    case TOLVERCAST_LOG_TRACE: return "trace";
    case TOLVERCAST_LOG_DEBUG: return "debug";
    case TOLVERCAST_LOG_INFO: return "info";
    case TOLVERCAST_LOG_WARNING: return "warning";
    case TOLVERCAST_LOG_ERROR: return "error";
    default: return "unknown";
    }
}

// A line that cannot be written (its reader gone, EPIPE with SIGPIPE ignored) is dropped; the error it leaves is not
// the caller's, who may be about to read errno for its own line.
void default_sink(void*, int level, const char* category, const char* message) {
    const int saved_errno = errno;
    std::fprintf(stderr, "%s: %s: %s\n", level_word(level), category, message);
    errno = saved_errno;
}

CategoryLevel* find_ready_category(const char* name) {
    for (CategoryLevel& slot : s_category_levels) {
        if (slot.state.load(std::memory_order_acquire) == kSlotReady && std::strcmp(slot.name, name) == 0) {
            return &slot;
        }
    }
    return nullptr;
}

void capture_message(const char* message, size_t length) {
    Capture& cap = t_capture;
    const size_t room = cap.capacity - cap.used;
    const size_t take = std::min(length, room);
    std::memcpy(cap.buffer + cap.used, message, take);
    cap.used += take;
    if (cap.used < cap.capacity) cap.buffer[cap.used++] = '\n';
}

}  // namespace

extern "C" {

void tolvercast_log_write(int level, const char* category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    tolvercast_log_write_va(level, category, format, args);
    va_end(args);
}

void tolvercast_log_write_va(int level, const char* category, const char* format, va_list args) {
    if (format == nullptr || !tolvercast_log_is_enabled(level, category)) return;
    char message[kMessageSize];
    const int written = std::vsnprintf(message, sizeof message, format, args);
    if (written < 0) return;
    size_t length = std::min(static_cast<size_t>(written), kMessageSize - 1);
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) --length;
    message[length] = '\0';

    if (t_capture.buffer != nullptr) {
        capture_message(message, length);
        return;
    }
    tolvercast_log_sink sink = s_sink.load(std::memory_order_acquire);
    void* context = s_sink_context.load(std::memory_order_acquire);
    if (sink == nullptr) sink = default_sink;
    const char* name = category != nullptr ? category : "app";
    std::vector<Summary> summaries;
    const bool passes = level >= TOLVERCAST_LOG_ERROR ? error_line_passes(name, message, summaries) : true;
    if (level < TOLVERCAST_LOG_ERROR) due_summaries(summaries);
    for (const Summary& s : summaries) sink(context, TOLVERCAST_LOG_ERROR, s.category.c_str(), s.message.c_str());
    if (passes) sink(context, level, name, message);
}

void tolvercast_log_set_level(int level) { s_min_level.store(level, std::memory_order_relaxed); }

int tolvercast_log_level(void) { return s_min_level.load(std::memory_order_relaxed); }

void tolvercast_log_configure(int level, tolvercast_log_sink sink, void* context) {
    s_min_level.store(level, std::memory_order_relaxed);
    s_sink_context.store(context, std::memory_order_release);
    s_sink.store(sink, std::memory_order_release);
}

int tolvercast_log_set_category_level(const char* name, int level) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= kCategoryNameSize) return 0;
    if (CategoryLevel* slot = find_ready_category(name)) {
        slot->level.store(level, std::memory_order_relaxed);
        return 1;
    }
    for (CategoryLevel& slot : s_category_levels) {
        uint32_t expected = kSlotFree;
        if (!slot.state.compare_exchange_strong(expected, kSlotClaiming, std::memory_order_acq_rel)) continue;
        std::strcpy(slot.name, name);
        slot.level.store(level, std::memory_order_relaxed);
        slot.state.store(kSlotReady, std::memory_order_release);
        s_ready_categories.fetch_add(1, std::memory_order_release);
        return 1;
    }
    return 0;
}

int tolvercast_log_is_enabled(int level, const char* category) {
    if (category != nullptr && s_ready_categories.load(std::memory_order_acquire) > 0) {
        if (const CategoryLevel* slot = find_ready_category(category)) {
            return level >= slot->level.load(std::memory_order_relaxed) ? 1 : 0;
        }
    }
    return level >= s_min_level.load(std::memory_order_relaxed) ? 1 : 0;
}

void tolvercast_log_signal_message(int level, const char* category, const char* message) {
    if (message == nullptr || !tolvercast_log_is_enabled(level, category)) return;
    if (s_sink.load(std::memory_order_acquire) != nullptr) return;
    const int saved_errno = errno;
    char line[kMessageSize];
    size_t length = 0;
    for (const char* part : {level_word(level), ": ", category != nullptr ? category : "app", ": ", message}) {
        while (*part != '\0' && length < sizeof line - 1) line[length++] = *part++;
    }
    line[length++] = '\n';
    for (size_t done = 0; done < length;) {
        const ssize_t n = ::write(STDERR_FILENO, line + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    errno = saved_errno;
}

void tolvercast_log_flush(void) {
    std::fflush(stdout);
    std::fflush(stderr);
}

int tolvercast_log_capture_begin(char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0 || t_capture.buffer != nullptr) return 0;
    t_capture = Capture{buffer, capacity, 0};
    return 1;
}

size_t tolvercast_log_capture_end(void) {
    const size_t used = t_capture.used;
    t_capture = Capture{};
    return used;
}

}  // extern "C"
