// One bit per slot of even guest addresses (the slot repeats every 128 KiB):
// a clear bit means no address of that slot was ever marked, which spares
// the exact lookup for almost every pc that is not marked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vessimark::detail {

class AddressFilter {
public:
    bool may_hold(std::uint32_t address) const noexcept {
        const std::size_t slot = slot_of(address);
        return (bits_[slot / 64] >> (slot % 64)) & 1u;
    }

    void mark(std::uint32_t address) noexcept {
        const std::size_t slot = slot_of(address);
        bits_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    }

    void clear() noexcept { bits_.fill(0); }

    // Marks every address the other filter marks.
    void merge(const AddressFilter& other) noexcept {
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            bits_[i] |= other.bits_[i];
        }
    }

    // The bits as the core's watched run reads them (kSlots bits).
    const std::uint64_t* words() const noexcept { return bits_.data(); }
    static constexpr std::size_t kSlots = 1u << 16;

private:
    static constexpr std::size_t kBits = kSlots;
    static std::size_t slot_of(std::uint32_t address) noexcept { return (address >> 1) & (kBits - 1); }

    std::array<std::uint64_t, kBits / 64> bits_{};
};

}  // namespace vessimark::detail
