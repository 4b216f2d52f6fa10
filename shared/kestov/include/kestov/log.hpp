// The support library's line log and its debug channels.
//
// kestov::log writes one line per message: "[YYYY-MM-DDTHH:MM:SS.mmmZ] [name] message" (":warn" / ":error"
// after the name for those levels) to the installed sink, else to the file named by KESTOV_LOG_FILE (appended),
// else to standard error. Debug channels are named switches enabled by KESTOV_DEBUG (a comma list, or "all") or
// by enable_channels / enable_channel; only the flush_debug operations consult them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestov {

enum class Level : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// Formats and writes one line. Any thread may log; lines never interleave.
void log(Level level, std::string_view name, std::string_view message);

// Installs a sink that receives every finished line (without its trailing newline); an empty function removes it.
// The sink runs with the log's lock held and must not log itself.
void set_sink(std::function<void(Level, std::string_view)> sink);

// A handle for one channel that remembers its last answer until the channel set changes.
struct Channel {
    std::string_view name;
    // Bit 0: the last answer; the higher bits: the generation it was obtained at (0 never matches).
    mutable std::atomic<std::uint64_t> cache{0};

    constexpr explicit Channel(std::string_view channel_name) : name(channel_name) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Decides the channel now and remembers the answer.
    bool resolve() const;
};

// A bounded message built step by step: at most kMaxText characters, then "..." and further appends are ignored.
struct Line {
    static constexpr std::size_t kMaxText = 4096;

    std::string text;
    bool truncated = false;

    void append(std::string_view more);
    void flush(Level level, std::string_view name);
    // Writes at Debug only when the channel is enabled; empties the line in either case.
    void flush_debug(std::string_view name);
    void flush_debug(const Channel& channel);
};

// Replaces the enabled set by a comma list ("all" enables every channel); the environment is not read again.
void enable_channels(std::string_view list);
// Enables or disables one channel by exact name ("all" is an ordinary name here).
void enable_channel(std::string_view name, bool on);
bool channel_on(std::string_view name);

namespace detail {
// Increased at every change of the published channel set; starts at 1.
extern std::atomic<std::uint64_t> g_channel_generation;

bool channel_enabled(std::string_view name);
// Forgets a set read from the environment so that it is read again on next use (no effect on a set given by
// enable_channels / enable_channel).
void rearm_channels_from_env();
}  // namespace detail

}  // namespace kestov
