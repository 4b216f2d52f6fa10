#include "runtime/override_trampoline.h"

#include "app/game_log.h"
#include "runtime/native_frame.h"

namespace {

vessimark::ExecutionExit run_native(Runtime& runtime, const Registration& registration, vessimark::Executor& executor) {
    // The function's own copy: refreshing it reaches no other context.
    rt_context ctx;
    runtime.fill(ctx);
    bool continue_flag = false;
    bool handoff_flag = false;
    {
        // Popped when the function returns, throws, or its thread is ended
        // inside it (pthread_exit unwinds through here).
        const NativeFrame frame(Runtime::frames(), &continue_flag, &handoff_flag,
                                runtime.policy.observe_entry(executor, registration.address));
        registration.function(&ctx);
    }

    vessimark::CpuState& state = runtime.cpu;
    if (registration.replacement && !continue_flag && !handoff_flag && state.pc == registration.address) {
        perform_native_return(runtime);  // a failure leaves the pc: reported as unterminated
    }
    if (!continue_flag && !handoff_flag && state.pc != registration.address && Runtime::innermost_call_is_interrupt()) {
        // An interrupt call ends at any exit but the handler's RTE and then
        // puts the interrupted state back, which would cut the handler short
        // at every replacement: the handler runs on from where the function
        // left the pc instead.
        continue_flag = true;
    }

    vessimark::ExecutionExit exit;
    exit.reason = vessimark::ExitReason::native_override;
    exit.continue_execution = continue_flag;
    exit.handoff = handoff_flag;
    exit.image = executor.image();
    exit.pc = state.pc;
    return exit;
}

}  // namespace

vessimark::OverrideFunction make_override_trampoline(Runtime& runtime, const Registration& registration) {
    // Two pointers: small enough for the function object to hold without
    // allocating.
    return [runtime = &runtime, registration = &registration](vessimark::Executor& executor) {
        return run_native(*runtime, *registration, executor);
    };
}

bool perform_native_return(Runtime& runtime) {
    vessimark::CpuState& state = runtime.cpu;
    const std::uint32_t sp = state.a[7];
    const vessimark::MemoryRead<std::uint32_t> target = runtime.memory.read<std::uint32_t>(sp);
    if (target.status != vessimark::MemoryStatus::ok) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "runtime", "native replacement return address read failed at $%06X",
                             sp);
        return false;
    }
    if ((target.value & 1u) != 0 || target.value >= Runtime::kRamSize) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "runtime",
                             "native replacement returned to invalid PC $%06X from $%06X", target.value, sp);
        return false;
    }
    state.a[7] = sp + 4;
    state.pc = target.value;
    state.prefetch_valid = 0;
    return true;
}

int rt_return_from_native(rt_context* ctx) {
    Runtime& runtime = require_runtime();
    runtime.fill_if_given(ctx);
    return perform_native_return(runtime) ? 0 : -1;
}
