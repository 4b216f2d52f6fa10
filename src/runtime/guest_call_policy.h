// How a guest call made from native code ends: decided from the instruction
// that led the guest into the innermost running native function.
#pragma once

#include <cstdint>
#include <optional>

#include "vessimark/execution_types.hpp"

namespace vessimark {
class Executor;
}

namespace tolvercast::runtime {

class GuestCallPolicy {
public:
    // Made when a native function is entered at `address`: the address in
    // bits 0-31 and, when the executor's most recent traced instruction ran in
    // the current image, its opcode in bits 32-47 (0 otherwise).
    static std::uint64_t observe_entry(const vessimark::Executor& executor, std::uint32_t address);

    // The boundary for a guest call of `call_address`, given the innermost
    // entry observation of this thread (none outside native code). A call of
    // the function's own address runs the routine the way the guest entered
    // it (subroutine for BSR, JSR and fall-through; jump for BRA, Bcc and JMP);
    // any other address comes back to the function (host subroutine).
    static vessimark::CallBoundary boundary(std::optional<std::uint64_t> innermost_entry, std::uint32_t call_address);
};

}  // namespace tolvercast::runtime
