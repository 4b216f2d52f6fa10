// Value types shared by the executor and its override registry.
#pragma once

#include <cstdint>
#include <functional>

#include "vessimark/memory.hpp"

namespace vessimark {

class Executor;

struct RuntimeConfig {
    std::uint32_t max_instructions_per_slice = 0;  // must be nonzero
};

// 0 means one slice; any other value that many instructions, never more than a slice.
using InstructionBudget = std::uint32_t;

// Names the active guest image; 0 means none.
using ImageTag = std::uint32_t;

// One activation of a guest image: every replacement increments the generation.
struct ImageIdentity {
    ImageTag tag = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const ImageIdentity&, const ImageIdentity&) = default;
};

// The key of one installed override.
struct ExecutionIdentity {
    ImageTag tag = 0;
    std::uint64_t generation = 0;
    std::uint32_t address = 0;
    friend bool operator==(const ExecutionIdentity&, const ExecutionIdentity&) = default;
};

enum class ExitReason : std::uint8_t {
    no_image = 0,
    instruction_budget = 1,
    native_override = 2,
    return_to_host = 3,
    memory_fault = 4,
    unsupported_instruction = 5,  // defined for the log, never produced
    exception = 6,
    halted = 7,
    image_replaced = 8,
    unterminated_native_override = 9,
    breakpoint = 10,
};

// The name logged for a reason; "unknown" for values above 10.
const char* exit_reason_name(ExitReason reason) noexcept;

// The result of every run. instructions and cycles count this run only.
struct ExecutionExit {
    ExitReason reason = ExitReason::no_image;
    bool continue_execution = false;  // an override asks the run to go on
    bool handoff = false;             // an override asks to end the run and return to the host
    ImageIdentity image;
    std::uint32_t pc = 0;
    std::uint32_t instructions = 0;
    std::uint64_t cycles = 0;
    MemoryStatus fault_kind = MemoryStatus::ok;
    std::uint16_t opcode = 0;
};

enum class CallBoundary : std::uint8_t {
    guest_subroutine = 0,  // entered by a subroutine call: ends when pc reaches the long at A7
    jump = 1,              // no return target
    host_subroutine = 2,   // the current pc is pushed; ends when pc comes back to it
};

// Filled by Executor::call, consumed by Executor::continue_call.
struct CallContinuation {
    CallBoundary boundary = CallBoundary::jump;
    std::uint32_t return_pc = 0;
    ImageIdentity image;
    ExecutionIdentity owner;  // the override that made the call
    bool active = false;
};

struct ExecutionTraceEntry {
    std::uint32_t pc = 0;
    std::uint16_t opcode = 0;
    std::uint8_t image_tag = 0;
};

using OverrideFunction = std::function<ExecutionExit(Executor&)>;
using BreakpointHandler = std::function<void(Executor&)>;

}  // namespace vessimark
