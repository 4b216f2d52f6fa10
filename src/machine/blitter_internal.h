// The area blit's set-up as read from the register shadow, shared by the blitter and its records.
#pragma once

#include <cstdint>

struct BlitArea {
    uint16_t con0, con1, afwm, alwm, size;
    uint32_t apt, bpt, cpt, dpt;  // start pointers (24-bit, bit 0 clear)
    int16_t amod, bmod, cmod, dmod;
    uint32_t width, height;  // words, rows
    bool use_a, use_b, use_c, use_d;
};

// What the records noted before an area blit, handed back after it.
struct BlitNote {
    uint32_t serial;       // area blits counted from 1
    bool watched;          // the watched address lies in the destination
    uint16_t word_before;  // the watched word before the blit
};

BlitNote blit_records_before(const BlitArea& blit);
void blit_records_after(const BlitArea& blit, const BlitNote& note, uint32_t checksum);

// Big-endian guest words; outside $000000-$7FFFFF reads give 0 (also without guest memory).
uint16_t blit_guest_word(uint32_t address);
