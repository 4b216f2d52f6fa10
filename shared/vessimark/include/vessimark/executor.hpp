// Runs guest 68000 code on one CPU state under instruction budgets, with
// native overrides at guest addresses, guest calls from inside overrides,
// interrupt calls, breakpoints and a ring of recent instructions.
//
// One thread at a time per Executor; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vessimark/cpu_state.hpp"
#include "vessimark/execution_types.hpp"
#include "vessimark/logger.hpp"
#include "vessimark/memory.hpp"

namespace vessimark {

class Executor {
public:
    static constexpr std::size_t kBreakpointCapacity = 64;
    static constexpr std::size_t kTraceCapacity = 256;

    // Throws std::invalid_argument for a zero slice and passes on the core's
    // creation failure. memory and logger must outlive the Executor.
    Executor(RuntimeConfig config, Memory& memory, Logger& logger);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    CpuState& state() noexcept;
    const CpuState& state() const noexcept;
    ImageIdentity image() const noexcept;

    // Activates image `tag` under a new generation; continuation tokens of
    // earlier generations stop matching and their overrides are dropped (one
    // running now lives until it returns).
    ImageIdentity replace_image(ImageTag tag);
    void register_override(const ExecutionIdentity& id, OverrideFunction function);

    ExecutionExit execute(InstructionBudget budget);
    ExecutionExit call(std::uint32_t address, CallBoundary boundary, InstructionBudget budget, CallContinuation* token);
    ExecutionExit continue_call(const CallContinuation& token, InstructionBudget budget);
    // Enters the handler at `address` with a 68000 exception frame and runs it
    // to its RTE; any other ending puts the state and stack bytes back. A given
    // `state_at_exit` receives the state as the exit left it, before that.
    ExecutionExit call_interrupt(std::uint32_t address, InstructionBudget budget, CpuState* state_at_exit = nullptr);
    // Called from inside an override: the guest instruction at the override's
    // address runs next, once, instead of the override.
    ExecutionExit continue_original();

    // A run stops before the instruction at a breakpoint, wherever it got
    // there; the next run steps off the pc that stop left.
    bool set_breakpoint(std::uint32_t pc);
    bool clear_breakpoint(std::uint32_t pc);
    void clear_breakpoints() noexcept;
    std::size_t breakpoints(std::uint32_t* out, std::size_t count) const noexcept;
    static constexpr std::size_t breakpoint_capacity() noexcept { return kBreakpointCapacity; }
    void set_breakpoint_handler(BreakpointHandler handler);

    // The last min(count, 256, written) instructions, oldest first.
    std::size_t recent_execution(ExecutionTraceEntry* out, std::size_t count) const noexcept;

    struct Impl;
    struct ImplDeleter {
        void operator()(Impl* impl) const noexcept;
    };

private:
    std::unique_ptr<Impl, ImplDeleter> impl_;
};

}  // namespace vessimark
