// The copper walk: the game's copper list, read from a chip-RAM image, turned into the per-line
// records (g_scan) and the bitplane-pointer anchors (g_anchors) of one frame.
#pragma once

#include <cstdint>

// Chip RAM is the first 512 KiB of guest memory; every display read stays inside it.
inline constexpr uint32_t kChipRamBytes = 0x80000;
inline constexpr uint32_t kChipRamMask = kChipRamBytes - 1;
// Where the walk starts when COP1LC points outside $1000-$7FFFF.
inline constexpr uint32_t kCopperFallbackList = 0x7BC8;

// Rebuilds g_scan and g_anchors from the list at cop1lc (the COP1LCH:COP1LCL shadow words) in
// chip, an image of kChipRamBytes bytes (null: no list, every line gets the start state).
// palette is the 32 colours in force when the frame begins.
//
// The walk only moves forward (copper jumps and location moves are not followed) by 4 or 8 bytes
// an instruction and stops before an instruction would pass $7FFFF, so it ends on any list after
// at most 130,048 instructions.
void display_copper_walk(const uint8_t* chip, uint32_t cop1lc, const uint32_t palette[32]);
