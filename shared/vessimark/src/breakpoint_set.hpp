// Up to 64 guest pcs at which a run stops. A bit per address slot spares the
// list scan for almost every pc that is not a breakpoint.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vessimark::detail {

class BreakpointSet {
public:
    static constexpr std::size_t kCapacity = 64;

    bool empty() const noexcept { return count_ == 0; }

    bool contains(std::uint32_t pc) const noexcept
    {
        const std::size_t slot = filter_slot(pc);
        if (((filter_[slot / 64] >> (slot % 64)) & 1u) == 0) {
            return false;
        }
        return std::find(pcs_.begin(), pcs_.begin() + count_, pc) != pcs_.begin() + count_;
    }

    bool add(std::uint32_t pc) noexcept
    {
        if (count_ == kCapacity || contains(pc)) {
            return false;
        }
        pcs_[count_++] = pc;
        mark(pc);
        return true;
    }

    // The last breakpoint moves into the freed slot.
    bool remove(std::uint32_t pc) noexcept
    {
        const auto end = pcs_.begin() + count_;
        const auto it = std::find(pcs_.begin(), end, pc);
        if (it == end) {
            return false;
        }
        *it = pcs_[--count_];
        filter_.fill(0);
        for (std::size_t i = 0; i < count_; ++i) {
            mark(pcs_[i]);
        }
        return true;
    }

    void clear() noexcept
    {
        count_ = 0;
        filter_.fill(0);
    }

    std::size_t copy(std::uint32_t* out, std::size_t count) const noexcept
    {
        if (out == nullptr) {
            return 0;
        }
        const std::size_t n = std::min(count, count_);
        std::copy_n(pcs_.begin(), n, out);
        return n;
    }

private:
    static constexpr std::size_t kFilterBits = 1u << 16;
    static std::size_t filter_slot(std::uint32_t pc) noexcept { return (pc >> 1) & (kFilterBits - 1); }
    void mark(std::uint32_t pc) noexcept
    {
        const std::size_t slot = filter_slot(pc);
        filter_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    }

    std::array<std::uint64_t, kFilterBits / 64> filter_{};
    std::array<std::uint32_t, kCapacity> pcs_{};
    std::size_t count_ = 0;
};

}  // namespace vessimark::detail
