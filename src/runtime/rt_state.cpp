// The CPU state blob, guest time and the query functions.
#include <algorithm>
#include <cstring>

#include "runtime/runtime.h"

namespace {

constexpr std::size_t kBlobSize = sizeof(vessimark::CpuState);

}  // namespace

size_t rt_state_blob_size(void) { return kBlobSize; }

int rt_state_blob_save(void* buffer, size_t size) {
    Runtime& runtime = require_runtime();
    if (buffer == nullptr || size < kBlobSize) {
        return -1;
    }
    // Native code may have moved A7 since the last run; a saved state must be
    // one the next load accepts.
    vessimark::CpuState& state = runtime.executor.state();
    vessimark::sync_stack_pointers(state);
    std::memcpy(buffer, &state, kBlobSize);
    return 0;
}

int rt_state_blob_load(const void* buffer, size_t size) {
    Runtime& runtime = require_runtime();
    if (buffer == nullptr || size != kBlobSize) {
        return -1;
    }
    vessimark::CpuState loaded;
    std::memcpy(&loaded, buffer, kBlobSize);
    if (!vessimark::cpu_state_is_valid(loaded)) {
        return -1;  // a damaged file: a failed load, not an exception on the game thread
    }
    // Guest time runs on from where it is, whatever cycle count the saved
    // state carries, as it does across a context reset. A state ahead of the
    // current time (one loaded at start-up) takes the base below zero: the
    // arithmetic wraps modulo 2^64 and only the sum is guest time.
    vessimark::CpuState& state = runtime.executor.state();
    const std::uint64_t now = runtime.cycle_base + state.cycles;
    runtime.cycle_base = now - loaded.cycles;
    state = loaded;
    return 0;
}

uint32_t rt_get_pc(void) {
    const Runtime* runtime = g_runtime.get();
    return runtime != nullptr ? runtime->executor.state().pc : 0;
}

uint32_t rt_get_last_insn(void) { return require_runtime().last_instruction_pc; }

uint32_t rt_get_active_call_address(void) { return require_runtime().active_call_address; }

void rt_cpu_registers(uint32_t* d, uint32_t* a, uint32_t* pc, uint16_t* sr) {
    const vessimark::CpuState& state = require_runtime().executor.state();
    if (d != nullptr) {
        std::copy(std::begin(state.d), std::end(state.d), d);
    }
    if (a != nullptr) {
        std::copy(std::begin(state.a), std::end(state.a), a);
    }
    if (pc != nullptr) {
        *pc = state.pc;
    }
    if (sr != nullptr) {
        *sr = state.sr;
    }
}

bool rt_set_breakpoint(uint32_t pc) {
    Runtime* runtime = g_runtime.get();
    return runtime != nullptr && runtime->executor.set_breakpoint(pc);
}

bool rt_clear_breakpoint(uint32_t pc) {
    Runtime* runtime = g_runtime.get();
    return runtime != nullptr && runtime->executor.clear_breakpoint(pc);
}

void rt_clear_breakpoints(void) {
    if (Runtime* runtime = g_runtime.get()) {
        runtime->executor.clear_breakpoints();
    }
}

int rt_breakpoints(uint32_t* out, int count) {
    const Runtime* runtime = g_runtime.get();
    if (runtime == nullptr || out == nullptr || count < 1) {
        return 0;
    }
    return static_cast<int>(runtime->executor.breakpoints(out, static_cast<std::size_t>(count)));
}

int rt_breakpoint_capacity(void) {
    return g_runtime ? static_cast<int>(vessimark::Executor::breakpoint_capacity()) : 0;
}

uint64_t rt_get_guest_cycles(void) {
    Runtime* runtime = g_runtime.get();
    if (runtime == nullptr) {
        return 0;
    }
    const std::uint64_t now = runtime->cycle_base.load(std::memory_order_relaxed) + runtime->executor.state().cycles;
    std::uint64_t highest = runtime->highest_guest_cycles.load(std::memory_order_relaxed);
    while (highest < now &&
           !runtime->highest_guest_cycles.compare_exchange_weak(highest, now, std::memory_order_relaxed)) {
    }
    return std::max(highest, now);
}

void rt_add_guest_cycles(uint64_t n) {
    if (Runtime* runtime = g_runtime.get()) {
        runtime->cycle_base.fetch_add(n, std::memory_order_relaxed);
    }
}

uint64_t rt_get_cycle_base(void) {
    const Runtime* runtime = g_runtime.get();
    return runtime != nullptr ? runtime->cycle_base.load(std::memory_order_relaxed) : 0;
}

uint64_t rt_get_cycles_elapsed(void) {
    const Runtime* runtime = g_runtime.get();
    return runtime != nullptr ? runtime->executor.state().cycles : 0;
}

uint64_t rt_get_executed_instructions(void) {
    const Runtime* runtime = g_runtime.get();
    return runtime != nullptr ? runtime->executor.state().executed_instructions : 0;
}

int rt_insn_ring_snapshot(uint32_t* pcs, int count) {
    const Runtime* runtime = g_runtime.get();
    return runtime != nullptr ? runtime->recent_instructions(pcs, nullptr, count) : 0;
}

int rt_insn_ring_entries(uint32_t* pcs, uint16_t* opcodes, int count) {
    const Runtime* runtime = g_runtime.get();
    return runtime != nullptr ? runtime->recent_instructions(pcs, opcodes, count) : 0;
}

int rt_recent_snapshot(uint32_t* out, int count) {
    const Runtime* runtime = g_runtime.get();
    return runtime != nullptr ? runtime->recent_calls(out, count) : 0;
}

void rt_reset_callstack(void) {}
void rt_chip_watch_add(void) {}
void rt_chip_watch_clear(void) {}
void rt_chip_rwatch_add(void) {}
void rt_chip_rwatch_clear(void) {}
