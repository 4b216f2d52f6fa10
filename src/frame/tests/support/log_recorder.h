// Every enabled log line of every thread, as "category: message", for the length of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/game_log.h"

namespace frame_test {

class LogRecorder {
public:
    void start(int level) {
        clear();
        tolvercast_log_configure(level, sink, this);
    }
    static void stop() { tolvercast_log_configure(TOLVERCAST_LOG_INFO, nullptr, nullptr); }

    std::vector<std::string> lines() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
        levels_.clear();
    }
    // The index of the first line that contains the text, or -1.
    int find(const std::string& text) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    }
    bool has(const std::string& text) const { return find(text) >= 0; }
    // Whether a line logged at this level contains the text.
    bool has_at(int level, const std::string& text) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (levels_[i] == level && lines_[i].find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string all() const {
        std::string text;
        for (const std::string& line : lines()) text += line + "\n";
        return text;
    }

private:
    static void sink(void* self, int level, const char* category, const char* message) {
        auto* recorder = static_cast<LogRecorder*>(self);
        const std::lock_guard<std::mutex> lock(recorder->mutex_);
        recorder->lines_.push_back(std::string(category) + ": " + message);
        recorder->levels_.push_back(level);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<int> levels_;
};

}  // namespace frame_test
