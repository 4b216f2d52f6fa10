// Up to 64 guest pcs at which a run stops.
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
        return std::find(pcs_.begin(), pcs_.begin() + count_, pc) != pcs_.begin() + count_;
    }

    bool add(std::uint32_t pc) noexcept
    {
        if (count_ == kCapacity || contains(pc)) {
            return false;
        }
        pcs_[count_++] = pc;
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
        return true;
    }

    void clear() noexcept { count_ = 0; }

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
    std::array<std::uint32_t, kCapacity> pcs_{};
    std::size_t count_ = 0;
};

}  // namespace vessimark::detail
