// Addresses in guest/frame_programs.s (linked at $100000).
#pragma once

#include <cstdint>

namespace frame_guest {
inline constexpr uint32_t kOrigin = 0x100000;
inline constexpr uint32_t kPark = 0x100000;        // counts a frame, frame wait, again
inline constexpr uint32_t kParkProbe = 0x10000C;   // a nop inside the park loop
inline constexpr uint32_t kLevel3 = 0x100100;      // counts, clobbers d0
inline constexpr uint32_t kLevel3Wait = 0x100120;  // a frame wait, then counts
inline constexpr uint32_t kLevel3Fire = 0x100140;  // a fire-button wait, then counts
inline constexpr uint32_t kLevel6[5] = {0x100200, 0x100220, 0x100240, 0x100260, 0x100280};
inline constexpr uint32_t kStuck = 0x100300;
inline constexpr uint32_t kHandoff = 0x100320;
inline constexpr uint32_t kGuarded = 0x100340;
inline constexpr uint32_t kBeamProbe = 0x100380;
inline constexpr uint32_t kBeamProbeEnd = 0x1003A0;
inline constexpr uint32_t kGameplay = 0x100400;  // marks "PLAY", then parks

// Cells (big-endian longs unless noted).
inline constexpr uint32_t kParkFrames = 0x100F00;
inline constexpr uint32_t kLevel3Calls = 0x100F04;
inline constexpr uint32_t kLevel3WaitCalls = 0x100F08;
inline constexpr uint32_t kLevel3FireCalls = 0x100F0C;
inline constexpr uint32_t kLevel6Calls = 0x100F10;  // one byte per level-6 handler
inline constexpr uint32_t kGameplayMark = 0x100F20;
}  // namespace frame_guest
