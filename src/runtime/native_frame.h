// One running native function's entry on its thread's frame stacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "runtime/runtime.h"

// Pushes the function's flags and entry observation for its lifetime; the
// destructor pops them however the function ends.
class NativeFrame {
public:
    NativeFrame(Runtime::NativeFrames& frames, bool* continue_flag, bool* handoff_flag, std::uint64_t entry)
        : frames_(frames) {
        // Room first, so the three stacks never end up with different depths.
        const std::size_t depth = frames_.continue_flags.size() + 1;
        frames_.continue_flags.reserve(depth);
        frames_.handoff_flags.reserve(depth);
        frames_.entry_observations.reserve(depth);
        frames_.continue_flags.push_back(continue_flag);
        frames_.handoff_flags.push_back(handoff_flag);
        frames_.entry_observations.push_back(entry);
    }
    ~NativeFrame() {
        frames_.continue_flags.pop_back();
        frames_.handoff_flags.pop_back();
        frames_.entry_observations.pop_back();
    }
    NativeFrame(const NativeFrame&) = delete;
    NativeFrame& operator=(const NativeFrame&) = delete;

private:
    Runtime::NativeFrames& frames_;
};

// Marks the kind of the guest call running on this thread for its lifetime,
// restoring the enclosing call's kind however the call ends.
class InnermostGuestCall {
public:
    explicit InnermostGuestCall(bool interrupt) : saved_(Runtime::innermost_call_is_interrupt()) {
        Runtime::innermost_call_is_interrupt() = interrupt;
    }
    ~InnermostGuestCall() { Runtime::innermost_call_is_interrupt() = saved_; }
    InnermostGuestCall(const InnermostGuestCall&) = delete;
    InnermostGuestCall& operator=(const InnermostGuestCall&) = delete;

private:
    bool saved_;
};

// The innermost entry observation of this thread; none outside native code.
inline std::optional<std::uint64_t> innermost_entry(const Runtime::NativeFrames& frames) {
    if (frames.empty()) {
        return std::nullopt;
    }
    return frames.entry_observations.back();
}
