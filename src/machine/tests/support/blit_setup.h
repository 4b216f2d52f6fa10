// Writing a blitter set-up through the register window, as the guest does.
#pragma once

#include <cstdint>

#include "machine/machine_state.h"
#include "machine/registers.h"

struct BlitSpec {
    uint16_t con0 = 0;
    uint16_t con1 = 0;
    uint16_t afwm = 0xFFFF;
    uint16_t alwm = 0xFFFF;
    uint32_t apt = 0, bpt = 0, cpt = 0, dpt = 0;
    int16_t amod = 0, bmod = 0, cmod = 0, dmod = 0;
    uint16_t adat = 0, bdat = 0;
    uint16_t size = 0;
};

constexpr uint16_t kUseA = 0x0800, kUseB = 0x0400, kUseC = 0x0200, kUseD = 0x0100;

// Height goes in bits 6 to 15, cut to 10 bits, and width in bits 0 to 5, cut to 6 bits; width 20
// words by height 100 lines gives (100 << 6) | 20 = 6420.
inline uint16_t blit_size(uint32_t width_words, uint32_t height) {
    return static_cast<uint16_t>(((height & 1023) << 6) | (width_words & 63));
}

// The size is written last, after every other register: on the custom chips that write starts the
// blit.
inline void run_blit(const BlitSpec& s) {
    constexpr uint32_t C = 0xDFF000;
    hw_write16(C + 0x040, s.con0);
    hw_write16(C + 0x042, s.con1);
    hw_write16(C + 0x044, s.afwm);
    hw_write16(C + 0x046, s.alwm);
    hw_write32(C + 0x048, s.cpt);
    hw_write32(C + 0x04C, s.bpt);
    hw_write32(C + 0x050, s.apt);
    hw_write32(C + 0x054, s.dpt);
    hw_write16(C + 0x060, static_cast<uint16_t>(s.cmod));
    hw_write16(C + 0x062, static_cast<uint16_t>(s.bmod));
    hw_write16(C + 0x064, static_cast<uint16_t>(s.amod));
    hw_write16(C + 0x066, static_cast<uint16_t>(s.dmod));
    hw_write16(C + 0x072, s.bdat);
    hw_write16(C + 0x074, s.adat);
    hw_write16(C + 0x058, s.size);
}

// The register is a byte offset, so it is halved to index the 16-bit slots; the high word comes
// first, so 0x054 reads slots 0x2A and 0x2B.
inline uint32_t blit_pointer(uint32_t reg) {
    return static_cast<uint32_t>(g_state.custom[reg >> 1]) << 16 | g_state.custom[(reg + 2) >> 1];
}
