// The guest's address map as the executor and native code see it.
#pragma once

#include <cstdint>

#include "vessimark/memory.hpp"

// $DFF000-$DFFFFF (custom registers) and $BFD000-$BFEFFF (CIAs) go to the chip
// registers with the full address and always succeed; $000000-$7FFFFF is
// big-endian RAM; anything else is unmapped. A word or long access at an odd
// address is misaligned before anything else is tested; one that does not lie
// wholly inside RAM is unmapped, and a write there changes nothing.
class GuestMemory final : public vessimark::Memory {
public:
    static constexpr std::uint32_t kRamSize = 0x800000;

    explicit GuestMemory(std::uint8_t* ram) : ram_(ram) {}

    static bool in_register_window(std::uint32_t address) noexcept
    {
        return address - 0xDFF000u < 0x1000u || address - 0xBFD000u < 0x2000u;
    }

    vessimark::MemoryRead<std::uint8_t> read8(std::uint32_t address) override;
    vessimark::MemoryRead<std::uint16_t> read16(std::uint32_t address) override;
    vessimark::MemoryRead<std::uint32_t> read32(std::uint32_t address) override;
    vessimark::MemoryStatus write8(const vessimark::MemoryWrite<std::uint8_t>& write) override;
    vessimark::MemoryStatus write16(const vessimark::MemoryWrite<std::uint16_t>& write) override;
    vessimark::MemoryStatus write32(const vessimark::MemoryWrite<std::uint32_t>& write) override;

private:
    std::uint8_t* ram_;
};
