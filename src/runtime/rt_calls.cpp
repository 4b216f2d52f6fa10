// Running guest code from native code, and deciding from inside a native
// function how the guest goes on.
#include <stdexcept>

#include "runtime/exit_log.h"
#include "runtime/native_frame.h"
#include "runtime/runtime.h"

namespace {

using vessimark::ExitReason;

Runtime& enter(rt_context* ctx, TolvercastImageIdentity identity) {
    Runtime& runtime = require_runtime();
    runtime.require_current(identity);
    runtime.fill_if_given(ctx);
    return runtime;
}

// Exits after which a guest call is not over yet.
bool goes_on(ExitReason reason) {
    return reason == ExitReason::instruction_budget || reason == ExitReason::native_override ||
           reason == ExitReason::breakpoint;
}

// Exits that end a guest call because the guest program went wrong.
bool is_fault(ExitReason reason) {
    return reason == ExitReason::memory_fault || reason == ExitReason::exception ||
           reason == ExitReason::unsupported_instruction || reason == ExitReason::halted ||
           reason == ExitReason::unterminated_native_override;
}

// Per thread: the game thread's flow and the main thread's calls each read their own.
thread_local bool s_last_call_faulted = false;
thread_local std::uint32_t s_last_fault_pc = 0;
// A call made by a native function faulted: the calls around it end with it, as on a hand-off,
// and count as faulted too. Run on, they would go on from the fault's vector as if nothing had
// happened (into the trap at $000000, which reads as a wild jump).
thread_local bool s_fault_handed_up = false;

// Runs a guest call until an exit after which it is over. Each exit is built
// where it is read, never copied: a copy read right after its fields were
// stored one by one would wait for those stores.
vessimark::ExecutionExit run_to_end(vessimark::Executor& executor, std::uint32_t address,
                                    vessimark::CallBoundary boundary, vessimark::CallContinuation& token) {
    bool first = true;
    for (;;) {
        vessimark::ExecutionExit exit = first          ? executor.call(address, boundary, 0, &token)
                                        : token.active ? executor.continue_call(token, 0)
                                                       : executor.execute(0);
        first = false;
        if (!goes_on(exit.reason)) {
            return exit;
        }
    }
}

int guest_call(rt_context* ctx, TolvercastImageIdentity identity, std::uint32_t address) {
    Runtime& runtime = enter(ctx, identity);
    const InnermostGuestCall marker(false);
    runtime.record_call(address);
    Runtime::NativeFrames& frames = Runtime::frames();
    vessimark::Executor& executor = runtime.executor;

    vessimark::CallContinuation token;
    const vessimark::ExecutionExit exit =
        run_to_end(executor, address, runtime.policy.boundary(innermost_entry(frames), address), token);

    if (exit.reason == ExitReason::memory_fault) {
        write_memory_fault_log(runtime, address, exit);
    }
    runtime.last_instruction_pc = executor.state().pc;
    bool faulted = is_fault(exit.reason);
    if (faulted) {
        // The instruction that faulted is the ring's newest; the CPU's pc may already be its vector's target.
        std::uint32_t newest = exit.pc;
        s_last_fault_pc = runtime.recent_instructions(&newest, nullptr, 1) == 1 ? newest : exit.pc;
    } else if (exit.handoff && s_fault_handed_up) {
        faulted = true;
    }
    s_last_call_faulted = faulted;
    write_exit_log(runtime, "execute", address, exit, executor.state());
    // A hand-off, or a fault, ends every guest call on this thread, the enclosing ones too.
    if (!frames.empty()) {
        if (exit.handoff || faulted) *frames.handoff_flags.back() = true;
        s_fault_handed_up = faulted;
    } else {
        s_fault_handed_up = false;
    }
    return 0;
}

}  // namespace

int rt_call(rt_context* ctx, TolvercastImageIdentity identity, uint32_t address) {
    return guest_call(ctx, identity, address);
}

int rt_resume(rt_context* ctx, TolvercastImageIdentity identity, uint32_t address) {
    return guest_call(ctx, identity, address);
}

int rt_last_call_faulted(void) { return s_last_call_faulted ? 1 : 0; }

uint32_t rt_last_fault_pc(void) { return s_last_fault_pc; }

void rt_call_interrupt(rt_context* ctx, TolvercastImageIdentity identity, uint32_t address) {
    Runtime& runtime = enter(ctx, identity);
    const InnermostGuestCall marker(true);
    // The line reports the handler's state at its exit, not the interrupted
    // one the executor puts back after a fault.
    vessimark::CpuState at_exit;
    const vessimark::ExecutionExit exit = runtime.executor.call_interrupt(address, 0, &at_exit);
    write_exit_log(runtime, "interrupt", address, exit, at_exit);
    // A fault handed up inside the handler ended it; it says nothing about the calls that come after.
    if (Runtime::frames().empty()) s_fault_handed_up = false;
}

void rt_jump(rt_context* ctx, TolvercastImageIdentity identity, uint32_t target) {
    Runtime& runtime = enter(ctx, identity);
    if ((target & 1u) != 0 || target >= Runtime::kRamSize) {
        throw std::invalid_argument("native continuation target is not a valid guest PC");
    }
    Runtime::NativeFrames& frames = Runtime::frames();
    if (frames.empty()) {
        throw std::logic_error("native continuation requested outside an override");
    }
    vessimark::CpuState& state = runtime.executor.state();
    state.pc = target;
    state.prefetch_valid = 0;
    *frames.continue_flags.back() = true;
}

void rt_continue_original(rt_context* ctx, TolvercastImageIdentity identity) {
    Runtime& runtime = enter(ctx, identity);
    Runtime::NativeFrames& frames = Runtime::frames();
    if (frames.empty()) {
        throw std::logic_error("original continuation requested outside an override");
    }
    runtime.executor.continue_original();
    *frames.continue_flags.back() = true;
}

void rt_exit_to_host(rt_context* ctx) {
    require_runtime().fill_if_given(ctx);
    Runtime::NativeFrames& frames = Runtime::frames();
    if (frames.empty()) {
        throw std::logic_error("host exit requested outside an override");
    }
    *frames.handoff_flags.back() = true;
}
