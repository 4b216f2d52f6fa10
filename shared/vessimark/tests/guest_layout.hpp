// Entry points of tests/guest/executor_programs.s (linked at $1000).
#pragma once

#include <cstdint>

namespace vessimark::test::guest {

// kOrigin and kCount are the same address because the first routine starts at the link address;
// kCountLoop and kCountBranch point two and four bytes into that routine.
inline constexpr std::uint32_t kOrigin = 0x1000;
inline constexpr std::uint32_t kCount = 0x1000;
inline constexpr std::uint32_t kCountLoop = 0x1002;
inline constexpr std::uint32_t kCountBranch = 0x1004;
// From kMain to kSpin the entries are 0x20 apart, and from kReadLong on they are 0x10 apart; each
// value has to match where the assembly places that routine.
inline constexpr std::uint32_t kMain = 0x1020;
inline constexpr std::uint32_t kOuter = 0x1040;
inline constexpr std::uint32_t kMiddle = 0x1060;
inline constexpr std::uint32_t kLeaf = 0x1080;
inline constexpr std::uint32_t kHelper = 0x10A0;
inline constexpr std::uint32_t kHandler = 0x10C0;
inline constexpr std::uint32_t kSpin = 0x10E0;
inline constexpr std::uint32_t kReadLong = 0x1100;
inline constexpr std::uint32_t kReadWord = 0x1110;
inline constexpr std::uint32_t kIllegal = 0x1120;
inline constexpr std::uint32_t kStop = 0x1130;

}  // namespace vessimark::test::guest
