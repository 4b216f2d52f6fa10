// Writes of native handlers into guest RAM at addresses worked out from guest registers and
// data. The sums are taken in 64 bits and a write that would not lie wholly inside the 8 MiB is
// dropped, so no guest value can reach host memory past guest RAM (nor the chip-register
// windows, which the rt_ writes would route to).
#pragma once

#include <cstdint>

#include "runtime/rt.h"

inline bool guest_ram_fits(int64_t address, uint32_t bytes) {
    return g_mem != nullptr && address >= 0 && address + bytes <= int64_t{kRtGuestRamSize};
}

inline void guest_ram_write8(int64_t address, uint8_t value) {
    if (guest_ram_fits(address, 1)) g_mem[address] = value;
}

inline void guest_ram_write16(int64_t address, uint16_t value) {
    if (!guest_ram_fits(address, 2) || (address & 1) != 0) return;
    g_mem[address] = static_cast<uint8_t>(value >> 8);
    g_mem[address + 1] = static_cast<uint8_t>(value);
}

inline void guest_ram_write32(int64_t address, uint32_t value) {
    if (!guest_ram_fits(address, 4) || (address & 1) != 0) return;
    for (int i = 0; i < 4; ++i) g_mem[address + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Reads give 0 outside guest RAM.
inline uint8_t guest_ram_read8(int64_t address) { return guest_ram_fits(address, 1) ? g_mem[address] : 0; }

inline uint16_t guest_ram_read16(int64_t address) {
    if (!guest_ram_fits(address, 2) || (address & 1) != 0) return 0;
    return static_cast<uint16_t>(g_mem[address] << 8 | g_mem[address + 1]);
}

inline uint32_t guest_ram_read32(int64_t address) {
    if (!guest_ram_fits(address, 4) || (address & 1) != 0) return 0;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | g_mem[address + i];
    return value;
}

// A5 (or any register) plus a signed displacement, as the 68000 adds it.
inline int64_t guest_offset(uint32_t reg, int32_t displacement) { return int64_t{reg} + displacement; }
