// Addresses in wait_idiom_programs.s (linked at $1000).
#pragma once

#include <cstdint>

namespace idiom_guest {
// Start addresses of the programs assembled in wait_idiom_programs.s. These must match that file's
// layout. kHostExit shares the origin, where the tests register the native that exits to the host.
// kEnd closes the range scanned for idioms.
inline constexpr uint32_t kOrigin = 0x1000;
inline constexpr uint32_t kHostExit = 0x1000;
inline constexpr uint32_t kCaller = 0x1010;
inline constexpr uint32_t kFrameWait = 0x1040;
inline constexpr uint32_t kBeamBelow = 0x1060;
inline constexpr uint32_t kBeamAbove = 0x1080;
inline constexpr uint32_t kScanline = 0x10A0;
inline constexpr uint32_t kBlitter = 0x10C0;
inline constexpr uint32_t kBlitterShort = 0x10E0;
inline constexpr uint32_t kFirePressed = 0x1100;
inline constexpr uint32_t kFireReleased = 0x1120;
inline constexpr uint32_t kEnd = 0x1140;
}  // namespace idiom_guest
