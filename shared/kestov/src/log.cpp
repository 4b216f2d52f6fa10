/*
 * Writes timestamped log lines and decides which debug channels are on. The enabled set is read
 * lazily from config's channel list, or replaced through enable_channels and enable_channel, after
 * which environment reloads are ignored. Every change is published as a new immutable snapshot
 * plus atomic flags, so a channel check usually takes no lock, and a generation counter lets a
 * Channel cache its answer until the next change. log() formats the line outside the lock, then
 * under the mutex hands it to the sink or writes it to the configured file, falling back to
 * standard error. The log mutex is taken before config's, since loading channels and choosing the
 * file both call into config while holding it.
 */
#include "kestov/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "kestov/config.hpp"

namespace kestov {
namespace {

// An immutable copy of the enabled set for readers that take no lock. Published copies are never freed, so a
// reader holding an old one never touches freed memory.
struct ChannelSnapshot {
    bool all = false;
    // Copied out of the enabled set at publish time; checks search it linearly.
    std::vector<std::string> names;
};

struct State {
    std::mutex mutex;
    // When set, receives every formatted line and nothing is written to the file.
    std::function<void(Level, std::string_view)> sink;
    // Chosen on the first log() without a sink and kept from then on.
    std::FILE* file = nullptr;
    std::unordered_set<std::string> enabled;
    // Set by an "all" item in the channel list; turns on every channel.
    bool all = false;
    // False until the channel list has been read, or again after a reload is requested.
    bool loaded = false;
    // Set by enable_channels or enable_channel; once set, rearm_channels_from_env does nothing.
    bool explicit_set = false;
    // Every snapshot ever published, kept alive for readers that may still hold an older one.
    std::vector<std::unique_ptr<const ChannelSnapshot>> published;
};

State& state() {
    static State* const s = new State;  // never destroyed: other threads may log during static destruction
    return *s;
}

std::atomic<const ChannelSnapshot*> g_snapshot{nullptr};
// g_loaded and g_any_enabled let channel_enabled answer false without a lock when channels are
// loaded and none are on.
std::atomic<bool> g_loaded{false};
std::atomic<bool> g_any_enabled{false};

// append_stamp overwrites the digits in a copy of this at fixed offsets: year at 1, month 6, day
// 9, hour 12, minute 15, second 18, milliseconds 21.
constexpr std::string_view kStampTemplate = "[0000-00-00T00:00:00.000Z] ";

std::string_view level_suffix(Level level) {
    switch (level) {
    case Level::Warn: return ":warn";
    case Level::Error: return ":error";
    default: return "";
    }
}

// Writes right to left, zero-padded; a value with more digits than width keeps only its lowest
// width digits, and value must not be negative.
void put_digits(char* at, long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

void append_stamp(std::string& line) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Truncating division rounds toward zero, so times before the epoch need the correction below.
    // Example: nanos = -1 gives seconds 0 and rest -1, corrected to seconds -1 and rest 999999999.
    long long seconds = nanos / 1'000'000'000;
    long long rest = nanos % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    const std::time_t as_time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&as_time, &utc);

    char stamp[kStampTemplate.size()];
    kStampTemplate.copy(stamp, sizeof stamp);
    // The year is reduced to 0 to 9999 so put_digits gets a non-negative value that fits four
    // digits.
    put_digits(stamp + 1, ((utc.tm_year + 1900L) % 10000 + 10000) % 10000, 4);
    put_digits(stamp + 6, utc.tm_mon + 1, 2);
    put_digits(stamp + 9, utc.tm_mday, 2);
    put_digits(stamp + 12, utc.tm_hour, 2);
    put_digits(stamp + 15, utc.tm_min, 2);
    put_digits(stamp + 18, utc.tm_sec, 2);
    // Milliseconds are truncated, not rounded.
    put_digits(stamp + 21, static_cast<long>(rest / 1'000'000), 3);
    line.append(stamp, sizeof stamp);
}

// Adds to the current set without clearing it; callers that replace the set clear it first. Only
// spaces are trimmed, and empty items are skipped, so " net , ,all" enables net and sets all.
void parse_channel_list_locked(State& s, std::string_view list) {
    while (true) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item == "all") {
            s.all = true;
        } else if (!item.empty()) {
            s.enabled.emplace(item);
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

void refresh_any_enabled_locked(State& s) {
    // g_any_enabled is stored before g_loaded with release order, so a reader whose acquire load
    // sees g_loaded true also sees the matching g_any_enabled.
    g_any_enabled.store(s.all || !s.enabled.empty(), std::memory_order_release);
    g_loaded.store(s.loaded, std::memory_order_release);
    // Every call adds a snapshot that is kept for the life of the process, so a reader holding an
    // older one never sees it freed.
    s.published.push_back(std::make_unique<const ChannelSnapshot>(
        ChannelSnapshot{s.all, std::vector<std::string>(s.enabled.begin(), s.enabled.end())}));
    g_snapshot.store(s.published.back().get(), std::memory_order_release);
    // Bumped last, so a Channel that sees the new generation finds the new snapshot already
    // published.
    detail::g_channel_generation.fetch_add(1, std::memory_order_acq_rel);
}

void load_channels_locked(State& s) {
    if (s.loaded) return;
    // Marked loaded before parsing, so any channel check reached through config::channel_list does
    // not try to load again.
    s.loaded = true;
    // Called with the log mutex held; config::channel_list takes config's mutex, so config must
    // never call into the log while holding its own.
    parse_channel_list_locked(s, config::channel_list());
    refresh_any_enabled_locked(s);
}

bool enabled_in_snapshot(std::string_view name) {
    const ChannelSnapshot* snapshot = g_snapshot.load(std::memory_order_acquire);
    // Null until the first publish, which counts as everything off.
    if (snapshot == nullptr) return false;
    if (snapshot->all) return true;
    for (const std::string& enabled : snapshot->names) {
        if (enabled == name) return true;
    }
    return false;
}

// Opens the log file for appending like fopen's "a", line-buffered. The open does not wait: a FIFO without a
// reader would otherwise hold the log (and every thread that logs) until one appears; it fails instead, and the
// log uses standard error.
std::FILE* open_log_file(const std::string& path) {
    // Mode 0666 is further limited by the process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking was only needed for the open; clearing it makes later writes wait normally
    // instead of failing.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // fdopen with "a" keeps the O_APPEND set at open; on failure the descriptor is closed here
    // since no stream owns it.
    std::FILE* stream = ::fdopen(fd, "a");
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    // Line buffering writes each line as its trailing newline is added in log().
    std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
    return stream;
}

std::FILE* choose_file_locked() {
    // The path comes from config and is read only when no file has been chosen yet.
    const std::string& path = config::log_file_path();
    if (!path.empty()) {
        if (std::FILE* opened = open_log_file(path)) return opened;
    }
    // An empty path or a failed open both fall back to standard error.
    return stderr;
}

}  // namespace

namespace detail {

// Starts at 1, so a Channel cache of 0 (generation 0) never matches before the first resolve.
std::atomic<std::uint64_t> g_channel_generation{1};

bool channel_enabled(std::string_view name) {
    // Fast path: once loaded, a check needs no lock, and returns false at once when nothing is
    // enabled.
    if (g_loaded.load(std::memory_order_acquire)) {
        if (!g_any_enabled.load(std::memory_order_acquire)) return false;
    } else {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // The first check, or the first after a reload request, reads the channel list under the
        // lock.
        load_channels_locked(s);
    }
    return enabled_in_snapshot(name);
}

void rearm_channels_from_env() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Does nothing when channels were set explicitly, since an environment reload would discard
    // them, or when the list has not been read yet, since the next check reads it anyway.
    if (s.explicit_set || !s.loaded) return;
    s.enabled.clear();
    s.all = false;
    s.loaded = false;
    // Publishes an empty set with loaded false, so the next check takes the slow path and rereads
    // the environment.
    refresh_any_enabled_locked(s);
}

}  // namespace detail

void log(Level level, std::string_view name, std::string_view message) {
    std::size_t newlines = 0;
    while (newlines < message.size() && message[newlines] == '\n') ++newlines;
    const std::string_view body = message.substr(newlines);
    const std::string_view suffix = level_suffix(level);

    std::string line;
    // 36 covers the 27-character stamp, the brackets and space, and the longest level suffix.
    line.reserve(newlines + name.size() + body.size() + 36);
    line.append(newlines, '\n');
    append_stamp(line);
    line.append("[").append(name).append(suffix).append("] ").append(body);

    State& s = state();
    // The sink runs while the mutex is held, so lines are never interleaved; a sink that calls log
    // or set_sink would try to lock the same non-recursive mutex again.
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(level, line);
        return;
    }
    if (s.file == nullptr) s.file = choose_file_locked();
    // The newline is written as a separate character, so a sink receives the line without one.
    std::fwrite(line.data(), 1, line.size(), s.file);
    std::fputc('\n', s.file);
}

void set_sink(std::function<void(Level, std::string_view)> sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);  // the previous sink dies here, under the lock, so it never runs after this returns
}

void Line::append(std::string_view more) {
    if (truncated) return;
    // Once a line is truncated every later append is dropped until a flush. Example: with text 3
    // short of kMaxText and 10 bytes more, 3 are kept and "..." is added.
    if (text.size() + more.size() <= kMaxText) {
        text.append(more);
        return;
    }
    const std::size_t room = text.size() < kMaxText ? kMaxText - text.size() : 0;
    text.append(more.substr(0, room)).append("...");
    truncated = true;
}

void Line::flush(Level level, std::string_view name) {
    // An empty line logs nothing, even at warning or error level.
    if (text.empty()) return;
    log(level, name, text);
    text.clear();
    truncated = false;
}

void Line::flush_debug(std::string_view name) {
    if (text.empty()) return;
    // The text is cleared whether or not the channel is on.
    if (detail::channel_enabled(name)) log(Level::Debug, name, text);
    text.clear();
    truncated = false;
}

void Line::flush_debug(const Channel& channel) {
    if (text.empty()) return;
    const std::uint64_t generation = detail::g_channel_generation.load(std::memory_order_acquire);
    const std::uint64_t cached = channel.cache.load(std::memory_order_relaxed);
    // cache packs the generation shifted left by one with the on bit in bit 0, e.g. generation 5
    // and on give 11; a different generation means the set changed since it was stored, so the
    // answer is resolved again.
    const bool on = (cached >> 1) == generation ? (cached & 1) != 0 : channel.resolve();
    if (on) log(Level::Debug, channel.name, text);
    text.clear();
    truncated = false;
}

bool Channel::resolve() const {
    bool on = false;
    std::uint64_t generation = 0;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        load_channels_locked(s);
        on = enabled_in_snapshot(name);
        // The generation is read under the same lock as the snapshot check, so the stored bit
        // always belongs to the generation stored with it.
        generation = detail::g_channel_generation.load(std::memory_order_acquire);
    }
    cache.store((generation << 1) | (on ? 1 : 0), std::memory_order_relaxed);
    return on;
}

// Replaces whatever the environment gave with list, and later environment reloads are ignored.
void enable_channels(std::string_view list) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.enabled.clear();
    s.all = false;
    s.loaded = true;
    s.explicit_set = true;
    parse_channel_list_locked(s, list);
    refresh_any_enabled_locked(s);
}

void enable_channel(std::string_view name, bool on) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Loads the environment list first, so a single toggle changes that list instead of starting
    // from an empty set.
    load_channels_locked(s);
    s.explicit_set = true;
    if (on) {
        s.enabled.emplace(name);
    } else {
        // Turning a channel off does not undo an "all" from the list, since that flag is left as
        // it is.
        s.enabled.erase(std::string(name));
    }
    refresh_any_enabled_locked(s);
}

bool channel_on(std::string_view name) { return detail::channel_enabled(name); }

}  // namespace kestov
