// Decoding the game's planar graphics into the scene's indexed pixels, and the guest-memory
// range test every read of guest data passes first.
#pragma once

#include <cstdint>

#include "runtime/rt.h"

// true when `bytes` bytes from `address` lie inside guest memory (and there is guest memory).
inline bool ws_guest_has(uint64_t address, uint64_t bytes) {
    return g_mem != nullptr && address <= kRtGuestRamSize && bytes <= kRtGuestRamSize - address;
}

// Planar source: bit 7 - (x AND 7) of the byte at planes + p x plane_bytes + y x row_bytes + x / 8
// is bit p of pixel (x, y)'s index. A pixel past a row's bytes is transparent.
struct ws_planar {
    uint32_t planes = 0;
    uint64_t plane_bytes = 0;
    uint64_t row_bytes = 0;
    int plane_count = 5;
    // One mask plane in the rows' layout: a pixel whose mask bit is clear is transparent.
    uint32_t mask = 0;
    bool has_mask = false;
    // Index 0 without plane 4 set is transparent (plane 4 sets bit 4 whatever the others).
    bool zero_clear = false;
    // Every drawn pixel takes index 0 (a hidden sprite keeps only its outline's shape).
    bool hidden = false;
    uint8_t or_bits = 0;
};

// Fills width x height pixels (row stride `stride`) from the source; a read that would leave
// guest memory makes that pixel transparent.
void ws_decode_planar(const uint8_t* mem, const ws_planar& src, int width, int height, uint8_t* out, int stride);

// An 8-connected line from (x1, y1) to (x2, y2) in `index` into a width-wide buffer that holds both
// ends (the standard integer line algorithm).
void ws_draw_line(uint8_t* pixels, int width, int x1, int y1, int x2, int y2, uint8_t index);
