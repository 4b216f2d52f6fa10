// The guest's address map as the executor and native code see it.
#pragma once

#include <cstdint>

#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "runtime/rt_host.h"
#include "vessimark/memory.hpp"

// $DFF000-$DFFFFF (custom registers) and $BFD000-$BFEFFF (CIAs) go to the chip
// registers with the full address and always succeed; $000000-$7FFFFF is
// big-endian RAM; anything else is unmapped. A word or long access at an odd
// address is misaligned before anything else is tested; one that does not lie
// wholly inside RAM is unmapped, and a write there changes nothing.
class GuestMemory final : public vessimark::Memory {
public:
    static constexpr std::uint32_t kRamSize = kRtGuestRamSize;

    explicit GuestMemory(std::uint8_t* ram) : ram_(ram) {}

    static bool in_register_window(std::uint32_t address) noexcept {
        return address - kRtCustomWindowFirst < kRtCustomWindowBytes || address - kRtCiaWindowFirst < kRtCiaWindowBytes;
    }

    // Every access, written once over its width; the named functions below
    // are these for a byte, a word and a long.
    template <GuestValue T>
    vessimark::MemoryRead<T> read(std::uint32_t address) {
        if constexpr (sizeof(T) > 1) {
            if (address & 1u) {
                return {0, vessimark::MemoryStatus::misaligned};
            }
        }
        if (in_register_window(address)) {
            return {read_register<T>(address), vessimark::MemoryStatus::ok};
        }
        if (!fits_ram<T>(address)) {
            return {0, vessimark::MemoryStatus::unmapped};
        }
        return {guest_get<T>(ram_ + address), vessimark::MemoryStatus::ok};
    }

    template <GuestValue T>
    vessimark::MemoryStatus write(std::uint32_t address, T value) {
        if constexpr (sizeof(T) > 1) {
            if (address & 1u) {
                return vessimark::MemoryStatus::misaligned;
            }
        }
        if (in_register_window(address)) {
            write_register<T>(address, value);
            return vessimark::MemoryStatus::ok;
        }
        if (!fits_ram<T>(address)) {
            return vessimark::MemoryStatus::unmapped;
        }
        guest_put<T>(ram_ + address, value);
        return vessimark::MemoryStatus::ok;
    }

    vessimark::MemoryRead<std::uint8_t> read8(std::uint32_t address) override;
    vessimark::MemoryRead<std::uint16_t> read16(std::uint32_t address) override;
    vessimark::MemoryRead<std::uint32_t> read32(std::uint32_t address) override;
    vessimark::MemoryStatus write8(const vessimark::MemoryWrite<std::uint8_t>& write) override;
    vessimark::MemoryStatus write16(const vessimark::MemoryWrite<std::uint16_t>& write) override;
    vessimark::MemoryStatus write32(const vessimark::MemoryWrite<std::uint32_t>& write) override;
    // RAM lies below both register windows, so the executor may use it in place.
    DirectRam direct_ram() override { return {ram_, kRamSize}; }

private:
    // True when the value lies wholly inside RAM.
    template <GuestValue T>
    static constexpr bool fits_ram(std::uint32_t address) noexcept {
        return address <= kRamSize - sizeof(T);
    }

    // The chip-register hook of the access's width.
    template <GuestValue T>
    static T read_register(std::uint32_t address) {
        if constexpr (sizeof(T) == 1) {
            return rt_host().read8(address);
        } else if constexpr (sizeof(T) == 2) {
            return rt_host().read16(address);
        } else {
            return rt_host().read32(address);
        }
    }

    template <GuestValue T>
    static void write_register(std::uint32_t address, T value) {
        if constexpr (sizeof(T) == 1) {
            rt_host().write8(address, value);
        } else if constexpr (sizeof(T) == 2) {
            rt_host().write16(address, value);
        } else {
            rt_host().write32(address, value);
        }
    }

    std::uint8_t* ram_;
};

static_assert(GuestMemory::kRamSize <= kRtCiaWindowFirst && GuestMemory::kRamSize <= kRtCustomWindowFirst);
