// A frame of ARGB pixels with guard words on both sides: drawing code under test gets frame()
// and must never touch the guards.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

class GuardedFrame {
public:
    static constexpr uint32_t kGuard = 0xDEADBEEF;
    static constexpr int kGuardWords = 4096;

    GuardedFrame(int width, int height, uint32_t background)
        : width_(width), height_(height), mem_(static_cast<size_t>(width) * height + 2 * kGuardWords, kGuard) {
        std::fill(mem_.begin() + kGuardWords, mem_.end() - kGuardWords, background);
    }
    uint32_t* frame() { return mem_.data() + kGuardWords; }
    uint32_t at(int x, int y) const { return mem_[kGuardWords + static_cast<size_t>(y) * width_ + x]; }
    bool guards_intact() const {
        for (int i = 0; i < kGuardWords; ++i) {
            if (mem_[i] != kGuard || mem_[mem_.size() - 1 - i] != kGuard) return false;
        }
        return true;
    }
    std::vector<uint32_t> pixels() const { return {mem_.begin() + kGuardWords, mem_.end() - kGuardWords}; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    std::vector<uint32_t> mem_;
};

}  // namespace test_support
