// Up to 64 guest pcs at which a run stops. A bit per address slot spares the
// list scan for almost every pc that is not a breakpoint.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "vessimark/detail/address_filter.hpp"

namespace vessimark::detail {

class BreakpointSet {
public:
    static constexpr std::size_t kCapacity = 64;

    bool empty() const noexcept { return count_ == 0; }
    const AddressFilter& filter() const noexcept { return filter_; }

    bool contains(std::uint32_t pc) const noexcept {
        if (!filter_.may_hold(pc)) {
            return false;
        }
        return std::find(pcs_.begin(), pcs_.begin() + count_, pc) != pcs_.begin() + count_;
    }

    bool add(std::uint32_t pc) noexcept {
        if (count_ == kCapacity || contains(pc)) {
            return false;
        }
        pcs_[count_++] = pc;
        filter_.mark(pc);
        return true;
    }

    // The last breakpoint moves into the freed slot.
    bool remove(std::uint32_t pc) noexcept {
        const auto end = pcs_.begin() + count_;
        const auto it = std::find(pcs_.begin(), end, pc);
        if (it == end) {
            return false;
        }
        *it = pcs_[--count_];
        filter_.clear();
        for (std::size_t i = 0; i < count_; ++i) {
            filter_.mark(pcs_[i]);
        }
        return true;
    }

    void clear() noexcept {
        count_ = 0;
        filter_.clear();
    }

    std::size_t copy(std::uint32_t* out, std::size_t count) const noexcept {
        if (out == nullptr) {
            return 0;
        }
        const std::size_t n = std::min(count, count_);
        std::copy_n(pcs_.begin(), n, out);
        return n;
    }

private:
    AddressFilter filter_;
    std::array<std::uint32_t, kCapacity> pcs_{};
    std::size_t count_ = 0;
};

}  // namespace vessimark::detail
