// An executor over a 64 KiB vector memory holding tests/guest/executor_programs.s.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "guest_layout.hpp"
#include "test_memory.hpp"
#include "vessimark/executor.hpp"

namespace vessimark::test {

// Runs f and expects it to throw E with exactly this text.
template <typename E>
inline void expect_throw_text(const std::function<void()>& f, const char* text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

inline constexpr std::uint32_t kStackTop = 0x8000;
inline constexpr std::uint32_t kUserStackTop = 0x6000;
inline constexpr std::uint32_t kUnmapped = 0x20000;

// Where vector v's handler starts (nothing is there: the run stops at the exception).
constexpr std::uint32_t handler_for(std::uint32_t vector) { return 0x4000 + vector * 16; }

class ExecutorFixture : public ::testing::Test {
protected:
    explicit ExecutorFixture(std::uint32_t slice = 1000) : executor(RuntimeConfig{slice}, memory, logger) {
        memory.load(guest::kOrigin, read_guest_binary(VESSIMARK_EXECUTOR_PROGRAMS));
        for (std::uint32_t v = 2; v < 256; ++v) {
            memory.poke32(v * 4, handler_for(v));
        }
        executor.replace_image(1);
        start_at(guest::kCount);
    }

    void start_at(std::uint32_t pc, std::uint16_t sr = 0x2700) {
        CpuState& s = executor.state();
        s.pc = pc;
        s.sr = sr;
        s.ssp = kStackTop;
        s.usp = kUserStackTop;
        s.a[7] = (sr & kSrSupervisor) ? kStackTop : kUserStackTop;
        s.prefetch_valid = 0;
    }

    // {tag, generation, address} of the current image.
    ExecutionIdentity here(std::uint32_t address) const {
        const ImageIdentity image = executor.image();
        return {image.tag, image.generation, address};
    }

    bool logged(LogLevel level, const std::string& category, const std::string& message) const {
        for (const LogLine& line : logger.lines) {
            if (line.level == level && line.category == category && line.message == message) return true;
        }
        return false;
    }

    VectorMemory memory{0x10000};
    RecordingLogger logger;
    Executor executor;
};

}  // namespace vessimark::test
