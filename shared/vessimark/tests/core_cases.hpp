// Entry points of tests/guest/core_cases.s (linked at $1000).
#pragma once

#include <cstdint>

namespace vessimark::test::cases {

inline constexpr std::uint32_t kOrigin = 0x1000;
inline constexpr std::uint32_t kMoveq5 = 0x1000;    // moveq #5,d0
inline constexpr std::uint32_t kMoveq9 = 0x1010;    // moveq #9,d1
inline constexpr std::uint32_t kWordRead = 0x1020;  // move.w (a0),d0
inline constexpr std::uint32_t kByteRead = 0x1030;  // move.b (a0),d0
inline constexpr std::uint32_t kLineA = 0x1040;     // $A123
inline constexpr std::uint32_t kLineF = 0x1050;     // $F000
inline constexpr std::uint32_t kIllegal = 0x1060;   // $4AFC
inline constexpr std::uint32_t kNop = 0x1070;
inline constexpr std::uint32_t kRte = 0x1080;
inline constexpr std::uint32_t kAbsoluteRead = 0x1090;  // move.l $FF0000,d0
inline constexpr std::uint32_t kAbsoluteReadTarget = 0x00FF0000;
inline constexpr std::uint32_t kReset = 0x10A0;

}  // namespace vessimark::test::cases
