// Beam position from guest time, and the native waits that replace the game's beam and
// vertical-blank busy loops.
#pragma once

#include <cstdint>

constexpr uint64_t kHwLineCycles = 454;
constexpr uint64_t kHwFrameLines = 312;
constexpr uint64_t kHwFrameCycles = kHwLineCycles * kHwFrameLines;  // 141,648
constexpr uint64_t kHwLine256Cycle = 256 * kHwLineCycles;           // 116,224

// The vertical-blank hook (the game thread's yield); null means none.
using HwVblankHook = int (*)(void);
extern HwVblankHook g_hw_vblank_yield;

// Guest time advances only on the game thread; off it the waits add nothing.
void hw_vblank_wait(void);
void hw_beam_wait_below(void);
void hw_beam_wait_above(void);
void hw_beam_wait_scanline(uint8_t line);
void hw_begin_gameplay_frame_sequence(void);
// Forgets a gameplay start that no scanline wait has met yet (a fresh bring-up).
void hw_beam_reset(void);
