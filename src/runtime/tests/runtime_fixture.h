// A live runtime for each test: the guest programs loaded at $1000, chip
// accesses and log lines recorded, native functions given as closures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/rt.h"
#include "runtime/rt_host.h"
#include "runtime_layout.h"

namespace runtime_test {

inline constexpr std::uint32_t kStackTop = 0x8000;

struct ChipAccess {
    char kind;  // 'r' or 'w'
    int width;  // 8, 16 or 32
    std::uint32_t address;
    std::uint32_t value;
    friend bool operator==(const ChipAccess&, const ChipAccess&) = default;
};
void PrintTo(const ChipAccess& access, std::ostream* out);

struct LogLine {
    int level;
    std::string category;
    std::string message;
};

// Chip register accesses since the last clear; reads answer
// chip_read_value(address) (the low address bits, widened).
std::vector<ChipAccess> chip_accesses();
void clear_chip_accesses();
std::uint32_t chip_read_value(std::uint32_t address);
// Hooks whose register functions record into chip_accesses(); the debugger
// and watchdog members are left null (their defaults).
rt_host_hooks recording_chip_hooks();

// Every log message since the last clear, from any thread.
std::vector<LogLine> log_lines();
void clear_log();
void record_log();   // all levels into log_lines()
void restore_log();  // the default sink at info

// Native functions registered through a dispatcher that finds the closure by
// the guest pc at entry.
using NativeBody = std::function<void(rt_context*)>;
void set_native(std::uint32_t address, NativeBody body);
void clear_natives();
void dispatch_native(rt_context* ctx);

std::vector<std::uint8_t> read_guest_binary(const char* path);

// The identity a context was filled with.
inline TolvercastImageIdentity identity_of(const rt_context* c) { return {c->image_kind, c->image_generation}; }

// The text of the Exception that fn throws, or "(nothing thrown)".
template <typename Exception, typename Fn>
std::string thrown_text(Fn&& fn) {
    try {
        fn();
    } catch (const Exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TolvercastImageIdentity id() const { return {ctx.image_kind, ctx.image_generation}; }

    // Registers `body` at `address` for kinds 1, 2 and 4.
    void override_at(std::uint32_t address, NativeBody body);
    void replacement_at(std::uint32_t address, NativeBody body);

    // A7 at the stack top with the host exit pushed as return address, so a
    // top-level call ends when the called routine returns.
    void push_host_exit();
    void call_top(std::uint32_t address);

    // The messages at `level` in category "runtime".
    std::vector<std::string> runtime_lines(int level) const;
    // The "guest call exit: ..." debug lines.
    std::vector<std::string> exit_lines() const;

    void poke32(std::uint32_t address, std::uint32_t value);

    rt_context ctx{};
};

}  // namespace runtime_test
