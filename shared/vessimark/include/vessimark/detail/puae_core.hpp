// One 68000 core context bound to the library's Memory and Logger.
#pragma once

#include <cstdint>
#include <memory>

#include "vessimark/cpu_state.hpp"
#include "vessimark/logger.hpp"
#include "vessimark/memory.hpp"

namespace vessimark::detail {

enum class StepStatus : std::uint8_t {
    executed = 0,
    executed_rte = 1,
    memory_fault = 2,
    exception = 3,
    no_progress = 4,
};

struct StepResult {
    StepStatus status = StepStatus::no_progress;
    std::uint64_t cycles = 0;
    MemoryStatus fault_kind = MemoryStatus::ok;
    std::uint32_t fault_address = 0;
    std::uint16_t opcode = 0;
    std::uint8_t vector = 0;
    bool completed = false;
};

// Memory status <-> adapter fault code. The two maps are each other's
// inverse, so a status a callback reports comes back unchanged as the fault
// kind; unknown values become a bus error / unmapped.
constexpr std::uint32_t fault_code_from_memory_status(MemoryStatus status) noexcept {
    switch (status) {
    case MemoryStatus::ok: return 0;
    case MemoryStatus::unmapped: return 1;    // bus error
    case MemoryStatus::misaligned: return 3;  // address error
    case MemoryStatus::failure: return 2;
    }
    return 1;
}

constexpr MemoryStatus memory_status_from_fault_code(std::uint32_t code) noexcept {
    switch (code) {
    case 0: return MemoryStatus::ok;
    case 2: return MemoryStatus::failure;
    case 3: return MemoryStatus::misaligned;
    default: return MemoryStatus::unmapped;  // 1, bus error, and any code of a callback's own
    }
}

class PuaeCore {
public:
    // Throws std::runtime_error when the core context cannot be created.
    PuaeCore(Memory& memory, Logger& logger);
    ~PuaeCore();
    PuaeCore(const PuaeCore&) = delete;
    PuaeCore& operator=(const PuaeCore&) = delete;

    // One step on the state, in place. Only the first 92 bytes are touched;
    // the fault fields and counters are the caller's.
    StepResult step(CpuState& state);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vessimark::detail
