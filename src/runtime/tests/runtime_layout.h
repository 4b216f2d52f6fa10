// Entry points of tests/guest/runtime_programs.s (linked at $1000).
#pragma once

#include <cstdint>

namespace runtime_test::guest {

// The origin and the host-exit stub share $1000, so the exit stub is the first code in the image
// that SetUp copies here.
inline constexpr std::uint32_t kOrigin = 0x1000;
inline constexpr std::uint32_t kHostExit = 0x1000;
inline constexpr std::uint32_t kChipIo = 0x1010;
// Each entry routine reaches a target through one kind of branch or jump; they sit 16 bytes apart,
// from $1040 to $10A0.
inline constexpr std::uint32_t kEnterByBsr = 0x1040;
inline constexpr std::uint32_t kEnterByJsr = 0x1050;
inline constexpr std::uint32_t kEnterByBra = 0x1060;
inline constexpr std::uint32_t kEnterByJmp = 0x1070;
inline constexpr std::uint32_t kEnterByBcc = 0x1080;
inline constexpr std::uint32_t kEnterByJmpAbs = 0x1090;
inline constexpr std::uint32_t kEnterByJsrAbs = 0x10A0;
inline constexpr std::uint32_t kRoutine = 0x1100;
inline constexpr std::uint32_t kNestMain = 0x1120;
// Four bytes past kNestMain: the return address that the BSR at kNestMain pushes.
inline constexpr std::uint32_t kNestMainReturn = 0x1124;  // after its BSR
inline constexpr std::uint32_t kNestOuter = 0x1140;
inline constexpr std::uint32_t kNestInner = 0x1160;
inline constexpr std::uint32_t kNestNative = 0x1180;
inline constexpr std::uint32_t kNestLeaf = 0x11A0;
inline constexpr std::uint32_t kIrqHandler = 0x11C0;
inline constexpr std::uint32_t kIrqReplaced = 0x11E0;
inline constexpr std::uint32_t kStraight = 0x1200;  // moveq; addq d1 ($1202); d2 ($1204); d3 ($1206); rts ($1208)
inline constexpr std::uint32_t kReplCaller = 0x1220;
inline constexpr std::uint32_t kReplCallerReturn = 0x1224;
inline constexpr std::uint32_t kReplTarget = 0x1240;
inline constexpr std::uint32_t kFaultUnmapped = 0x1260;
inline constexpr std::uint32_t kReadLongA0 = 0x1270;
inline constexpr std::uint32_t kReadWordA0 = 0x1280;
inline constexpr std::uint32_t kIllegalOp = 0x1290;
inline constexpr std::uint32_t kWriteLongA0 = 0x12A0;
inline constexpr std::uint32_t kCountdown = 0x1300;
// The two TST.B reads are six bytes apart because each carries an absolute long address after its
// opcode word.
inline constexpr std::uint32_t kPortReads = 0x1320;  // tst.b $BFE001 twice ($1320, $1326); rts

}  // namespace runtime_test::guest
