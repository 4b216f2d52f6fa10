/*
 * Packs how the guest entered a native function into one 64-bit value, then reads it back to pick
 * the boundary at which a guest call made from that function ends. observe_entry runs once per
 * entry, and its value sits on the thread's frame stack; boundary is given the innermost one when
 * the function calls guest code.
 */
#include "runtime/guest_call_policy.h"

#include "vessimark/executor.hpp"

namespace tolvercast::runtime {

using vessimark::CallBoundary;

std::uint64_t GuestCallPolicy::observe_entry(const vessimark::Executor& executor, std::uint32_t address) {
    std::uint64_t observation = address;
    vessimark::ExecutionTraceEntry last;
    // Only the low eight bits of the image's tag are matched. With no trace entry, or one from
    // another image, bits 32-47 stay zero, and boundary then reads opcode 0, which falls through
    // to guest_subroutine.
    if (executor.recent_execution(&last, 1) == 1 && last.image_tag == (executor.image().tag & 0xFFu)) {
        observation |= std::uint64_t{last.opcode} << 32;
    }
    return observation;
}

CallBoundary GuestCallPolicy::boundary(std::optional<std::uint64_t> innermost_entry, std::uint32_t call_address) {
    if (!innermost_entry) {
        return CallBoundary::guest_subroutine;  // top level: the executor ignores it
    }
    const auto entered_at = static_cast<std::uint32_t>(*innermost_entry);
    const auto opcode = static_cast<std::uint16_t>(*innermost_entry >> 32);
    // Example: a function entered at $1200 that calls $3400 gets host_subroutine, whatever its
    // opcode.
    if (call_address != entered_at) {
        return CallBoundary::host_subroutine;
    }
    if ((opcode & 0xF000u) == 0x6000u) {  // BRA, BSR, Bcc
        // For example, 0x6100 gives guest_subroutine, and 0x6700 gives jump.
        return (opcode & 0x0F00u) == 0x0100u ? CallBoundary::guest_subroutine : CallBoundary::jump;
    }
    return (opcode & 0xFFC0u) == 0x4EC0u ? CallBoundary::jump               // JMP
                                         : CallBoundary::guest_subroutine;  // JSR, fall-through, unknown
}

}  // namespace tolvercast::runtime
