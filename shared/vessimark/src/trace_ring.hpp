// The ring of the last 256 instructions the executor stepped.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "vessimark/execution_types.hpp"

namespace vessimark::detail {

class TraceRing {
public:
    static constexpr std::size_t kCapacity = 256;

    // Entry: pc | opcode << 32 | (tag & $FF) << 48 | 1 << 56 (the top byte marks a written entry).
    void record(std::uint32_t pc, std::uint16_t opcode, ImageTag tag) noexcept {
        entries_[written_ % kCapacity] = std::uint64_t{pc} | std::uint64_t{opcode} << 32 | tag_bits(tag);
        ++written_;
    }

    // For writers that store entries themselves (the core's watched run).
    std::uint64_t* entries() noexcept { return entries_.data(); }
    std::uint64_t written() const noexcept { return written_; }
    void set_written(std::uint64_t written) noexcept { written_ = written; }
    static std::uint64_t tag_bits(ImageTag tag) noexcept {
        return std::uint64_t{tag & 0xFFu} << 48 | std::uint64_t{1} << 56;
    }

    std::size_t copy_recent(ExecutionTraceEntry* out, std::size_t count) const noexcept {
        if (out == nullptr || count == 0) {
            return 0;
        }
        if (count == 1 && written_ != 0) {
            // The last entry alone: asked for at every native function's entry.
            out[0] = decode(entries_[(written_ - 1) % kCapacity]);
            return 1;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({count, kCapacity, written_}));
        const std::uint64_t first = written_ - n;
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = decode(entries_[(first + i) % kCapacity]);
        }
        return n;
    }

private:
    static ExecutionTraceEntry decode(std::uint64_t e) noexcept {
        return ExecutionTraceEntry{static_cast<std::uint32_t>(e), static_cast<std::uint16_t>(e >> 32),
                                   static_cast<std::uint8_t>(e >> 48)};
    }

    std::array<std::uint64_t, kCapacity> entries_{};
    std::uint64_t written_ = 0;
};

}  // namespace vessimark::detail
