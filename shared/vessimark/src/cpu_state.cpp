/*
 * Accepts a CpuState only with an even pc, no unused SR bits, interrupt level up to 7, and A7
 * equal to the active stack pointer.
 */
#include "vessimark/cpu_state.hpp"

namespace vessimark {

bool cpu_state_is_valid(const CpuState& state) noexcept {
    if ((state.pc & 1u) != 0 || (state.sr & kSrUnusedBits) != 0 || state.pending_interrupt_level > 7) {
        return false;
    }
    const std::uint32_t active_stack = (state.sr & kSrSupervisor) ? state.ssp : state.usp;
    return state.a[7] == active_stack;
}

}  // namespace vessimark
