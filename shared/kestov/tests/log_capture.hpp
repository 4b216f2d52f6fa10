#pragma once
// Collects every finished log line through the log's sink while it lives; any thread may log meanwhile.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestov/log.hpp"

struct CapturedLine {
    kestov::Level level;
    std::string line;
};

class LogCapture {
public:
    LogCapture() {
        kestov::set_sink([this](kestov::Level level, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(line)});
        });
    }
    ~LogCapture() { kestov::set_sink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A copy of the lines so far.
    std::vector<CapturedLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Lines of `level` whose text ends with `tail` (the time stamp and tag come first).
    std::size_t count(kestov::Level level, std::string_view tail) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& entry : lines_) n += entry.level == level && std::string_view(entry.line).ends_with(tail);
        return n;
    }

    std::size_t count_containing(std::string_view piece) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& entry : lines_) n += entry.line.find(piece) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};
