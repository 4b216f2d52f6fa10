// The 68000 CPU state the guest-execution library steps on.
//
// Its 120 bytes are also the state blob stored in savestates, so the layout
// is a file format: every offset is pinned below and must never move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "m68k/core.h"

namespace vessimark {

struct CpuState {
    std::uint32_t d[8] = {};
    std::uint32_t a[8] = {};  // a[7] is the active stack pointer
    std::uint32_t pc = 0;
    std::uint16_t sr = 0x2700;  // supervisor, interrupt mask 7
    std::uint8_t padding0[2] = {};
    std::uint32_t usp = 0;
    std::uint32_t ssp = 0;
    // Low half: the instruction word at prefetch_pc; high half: the word after it.
    std::uint32_t prefetch = 0;
    std::uint32_t prefetch_pc = 0;
    std::uint8_t prefetch_valid = 0;
    std::uint8_t pending_interrupt_level = 0;
    std::uint8_t stopped = 0;
    std::uint8_t halted = 0;
    // Fields kept by the executor: the last exception or fault and the counters.
    std::uint8_t last_vector = 0;
    std::uint8_t padding1[3] = {};
    std::uint32_t fault_address = 0;
    std::uint16_t fault_opcode = 0;
    std::uint16_t reserved = 0;
    std::uint64_t executed_instructions = 0;
    std::uint64_t cycles = 0;
};

// The leading part that the core adapter loads and exports on every step.
inline constexpr std::size_t kCpuStateCoreBytes = 92;

static_assert(sizeof(CpuState) == 120);
static_assert(std::is_standard_layout_v<CpuState>);
static_assert(std::is_trivially_copyable_v<CpuState>);
static_assert(offsetof(CpuState, d) == 0);
static_assert(offsetof(CpuState, a) == 32);
static_assert(offsetof(CpuState, pc) == 64);
static_assert(offsetof(CpuState, sr) == 68);
static_assert(offsetof(CpuState, padding0) == 70);
static_assert(offsetof(CpuState, usp) == 72);
static_assert(offsetof(CpuState, ssp) == 76);
static_assert(offsetof(CpuState, prefetch) == 80);
static_assert(offsetof(CpuState, prefetch_pc) == 84);
static_assert(offsetof(CpuState, prefetch_valid) == 88);
static_assert(offsetof(CpuState, pending_interrupt_level) == 89);
static_assert(offsetof(CpuState, stopped) == 90);
static_assert(offsetof(CpuState, halted) == 91);
static_assert(offsetof(CpuState, last_vector) == kCpuStateCoreBytes);
static_assert(offsetof(CpuState, padding1) == 93);
static_assert(offsetof(CpuState, fault_address) == 96);
static_assert(offsetof(CpuState, fault_opcode) == 100);
static_assert(offsetof(CpuState, reserved) == 102);
static_assert(offsetof(CpuState, executed_instructions) == 104);
static_assert(offsetof(CpuState, cycles) == 112);

// Status register bits, as the core defines them.
using m68k::kSrSupervisor;
using m68k::kSrTrace;
inline constexpr std::uint16_t kSrInterruptMask = m68k::kSrMask;
// Bits the 68000 never holds in its status register.
inline constexpr std::uint16_t kSrUnusedBits = static_cast<std::uint16_t>(~m68k::kSrImplemented);
static_assert(kSrUnusedBits == 0x58E0);

// Writes a7 into usp or ssp, whichever the supervisor bit selects.
using m68k::sync_stack_pointers;

// True when the state is one a 68000 can be in: even pc, no unused status
// bits, a pending interrupt level of 0-7, and a7 equal to the stack pointer
// that the supervisor bit selects.
// Inline: the executor asks at the start of every run.
inline bool cpu_state_is_valid(const CpuState& state) noexcept {
    if ((state.pc & 1u) != 0 || (state.sr & kSrUnusedBits) != 0 || state.pending_interrupt_level > 7) {
        return false;
    }
    const std::uint32_t active_stack = (state.sr & kSrSupervisor) ? state.ssp : state.usp;
    return state.a[7] == active_stack;
}

}  // namespace vessimark
