/*
 * Reads prefixed environment variables once each and caches what it found, handing out references
 * to texts kept in a pool that is never freed, so a reference stays valid after the mutex is
 * released and after the cache is cleared. All lookups go through cached_full, which builds the
 * full name from the current prefix, calls getenv on first use and remembers the text and whether
 * the variable was set. Later changes to the environment stay invisible until set_prefix or
 * reset_cache clears the cache. Those two, and set_channel_env, then tell the log channels to
 * reload, and they do so only after this file's mutex is released.
 */
#include "kestov/config.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "kestov/log.hpp"

extern char** environ;

namespace kestov::config {
namespace {

// Used as prefix plus this name unless set_channel_env gives a full name to read instead;
// kLogFileVariable works the same way with set_log_file_env.
constexpr std::string_view kChannelVariable = "KESTOV_DEBUG";
constexpr std::string_view kLogFileVariable = "KESTOV_LOG_FILE";

// What the first read of one variable found.
struct Cached {
    // An unset variable and one set to an empty value both point at the pooled empty text; only
    // present tells them apart.
    const std::string* text;  // pooled; empty when unset
    bool present;
};

// One mutex guards every field; any function whose name ends in _locked expects the caller to hold
// it.
struct State {
    std::mutex mutex;
    // Every distinct text ever handed out (values and prefixes), never freed: node-based, so references stay put
    // while other texts are added, and a cleared cache cannot leave a reader with a dangling reference.
    std::unordered_set<std::string> pool;
    // Points into pool, so comparing or reading it needs no separate storage; starts as the pooled
    // empty text, so names are looked up unprefixed until set_prefix is called.
    const std::string* prefix = nullptr;
    // Empty means no override; a non-empty value is a full variable name and is used without the
    // prefix.
    std::string channel_env_override;
    std::string log_file_env_override;
    // Keyed by the full variable name, not the short name passed by callers.
    std::unordered_map<std::string, Cached> values;
};

State& state() {
    // Function-local static initialization runs once even when several threads make the first call
    // together.
    static State* const s = [] {
        auto* created = new State;  // never destroyed: loggers may run during static destruction
        // emplace() with no arguments inserts the empty string, so prefix is never null.
        created->prefix = &*created->pool.emplace().first;
        return created;
    }();
    return *s;
}

// emplace returns the existing node when the text is already pooled, so duplicates share one
// string and the pool grows only with distinct texts.
const std::string& intern_locked(State& s, std::string_view text) { return *s.pool.emplace(text).first; }

// Example: prefix "APP_" and name "DEBUG" give "APP_DEBUG".
std::string full_name(const State& s, std::string_view name) {
    std::string full;
    full.reserve(s.prefix->size() + name.size());
    full.append(*s.prefix).append(name);
    return full;
}

// Returns a reference into values, which stays valid only while the caller holds the mutex and
// nothing clears the cache, so callers copy out what they need before unlocking.
const Cached& cached_full(State& s, const std::string& full) {
    if (auto found = s.values.find(full); found != s.values.end()) return found->second;
    // Only reached on the first lookup of this full name since the last clear.
    const char* raw = std::getenv(full.c_str());
    // Whatever getenv returned is copied into the pool, so later setenv calls cannot change the
    // cached text.
    const std::string& stored = intern_locked(s, raw ? std::string_view(raw) : std::string_view());
    return s.values.emplace(full, Cached{&stored, raw != nullptr}).first->second;
}

// Returns a copy rather than a reference, since the full name is built fresh whenever no override
// is set.
std::string channel_env_locked(const State& s) {
    return s.channel_env_override.empty() ? full_name(s, kChannelVariable) : s.channel_env_override;
}

std::string log_file_env_locked(const State& s) {
    return s.log_file_env_override.empty() ? full_name(s, kLogFileVariable) : s.log_file_env_override;
}

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtol with base 0 plus the "0b"/"0B" binary prefix, which this C library's strtol does not take.
// Returns false when nothing converts.
bool to_long(const std::string& text, long& out) {
    // Whitespace skipping and sign handling are done here only to spot the binary prefix; the
    // non-binary path hands the whole text back to strtol, which repeats them.
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The binary path needs at least one 0 or 1 after "0b"; "0b" alone or "0b2" falls through to
    // strtol, which reads the leading "0" and yields 0.
    const bool binary = i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'b' || text[i + 1] == 'B') &&
                        (text[i + 2] == '0' || text[i + 2] == '1');
    if (binary) {
        // Saturate like strtol: magnitude capped at LONG_MAX, or at LONG_MAX + 1 for a negative value.
        const unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1UL : LONG_MAX;
        unsigned long magnitude = 0;
        for (i += 2; i < text.size() && (text[i] == '0' || text[i] == '1'); ++i) {
            // Tests whether magnitude * 2 + digit would exceed limit without computing it; once
            // magnitude reaches limit the test stays true, so it saturates there.
            if (magnitude > (limit - static_cast<unsigned long>(text[i] - '0')) / 2) {
                magnitude = limit;
            } else {
                magnitude = magnitude * 2 + static_cast<unsigned long>(text[i] - '0');
            }
        }
        if (!negative) {
            out = static_cast<long>(magnitude);
        } else {
            // The magnitude of LONG_MIN cannot be negated as a long, so that case is mapped
            // straight to LONG_MIN. Example: "-0b101" gives magnitude 5 and out = -5.
            out = magnitude == limit ? LONG_MIN : -static_cast<long>(magnitude);
        }
        return true;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    // Base 0 accepts "0x" hex and leading-zero octal, so "010" converts to 8; trailing text after
    // the digits is ignored, so "12abc" gives 12.
    const long value = std::strtol(begin, &end, 0);
    if (end == begin) return false;
    out = value;  // out-of-range values arrive saturated at LONG_MAX / LONG_MIN; errno is not consulted
    return true;
}

void rearm_log_channels() { kestov::detail::rearm_channels_from_env(); }

}  // namespace

const std::string& text(std::string_view name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The returned text lives in the pool, so it stays valid after the lock_guard releases the
    // mutex.
    return *cached_full(s, full_name(s, name)).text;
}

bool present(std::string_view name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // True for a variable set to an empty value, where text() returns an empty string.
    return cached_full(s, full_name(s, name)).present;
}

// An unset variable is false; a set one is true unless its value is one of four words in any ASCII
// case, so an empty value or "yes" is true and "OFF" is false.
bool flag(std::string_view name) {
    std::string value;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        const Cached& cached = cached_full(s, full_name(s, name));
        if (!cached.present) return false;
        // Copied under the lock so the lowercasing below works on a private string, not the pooled
        // one.
        value = *cached.text;
    }
    for (char& c : value) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return !(value == "0" || value == "false" || value == "no" || value == "off");
}

long number(std::string_view name, long fallback) {
    const std::string& value = text(name);  // pooled: stays valid after the lock is released
    // Unset and empty both give fallback without trying to convert.
    if (value.empty()) return fallback;
    long converted = 0;
    // Text with no convertible number also gives fallback.
    return to_long(value, converted) ? converted : fallback;
}

void set_prefix(std::string_view prefix) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        // Setting the same prefix again keeps the cache and skips the channel reload.
        if (*s.prefix == prefix) return;
        s.prefix = &intern_locked(s, prefix);
        // Clearing forces every later lookup to call getenv again under the new prefix.
        s.values.clear();
    }
    // Called after the mutex is released: the log code takes its own mutex and then reads
    // channel_list() here, so calling it while holding this mutex would take the two locks in the
    // opposite order.
    rearm_log_channels();
}

std::string_view prefix() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return *s.prefix;
}

void reset_cache() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.values.clear();
    }
    rearm_log_channels();
}

void set_channel_env(std::string_view full_name) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        // Setting the same name again skips the channel reload; an empty name goes back to the
        // prefixed default.
        if (s.channel_env_override == full_name) return;
        s.channel_env_override.assign(full_name);
    }
    rearm_log_channels();
}

std::string channel_env() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return channel_env_locked(s);
}

// Unlike set_channel_env this triggers no reload, so it only matters if set before the log first
// chooses its output file.
void set_log_file_env(std::string_view full_name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.log_file_env_override.assign(full_name);
}

std::string log_file_env() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return log_file_env_locked(s);
}

const std::string& channel_list() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The override or default name is looked up and cached like any other full name.
    return *cached_full(s, channel_env_locked(s)).text;
}

const std::string& log_file_path() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return *cached_full(s, log_file_env_locked(s)).text;
}

// Entries come back as "NAME=value" texts of every variable whose name starts with the prefix,
// sorted; with an empty prefix that is every variable.
std::vector<std::string> active() {
    State& s = state();
    std::vector<std::string> entries;
    {
        std::lock_guard lock(s.mutex);
        const std::string& wanted = *s.prefix;
        // environ can be null when the environment is empty, hence the first check.
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            if (std::string_view(*entry).starts_with(wanted)) entries.emplace_back(*entry);
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace kestov::config
