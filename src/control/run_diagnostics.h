// Run diagnostics, called once per presented frame by the present step: the frame signature, the lockstep exchange with
// an external driver, guest memory dumps at chosen frames, and scripted test runs. Nothing runs unless its setting is
// given; each reads its settings once, on its first call. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/lockstep_text.h"

// ---- Called by the present step after each presented frame ---------------------------------------

// Keeps the output frame when the test run asks for this presented frame.
void hw_testrun_capture(uint32_t presented_frame, const uint32_t* pixels, int width, int height);
// The test run's scripted input and stop for the game frame.
void hw_testrun_script(uint32_t game_frame);
void pc_note_state_dump(void);
// Logs the frame's flow phase when the phase log is on.
void pc_note_frame_phase(void);
void pc_note_frame_signature(void);
void pc_lockstep_frame(void);

namespace tolvercast::diag {

inline constexpr int kLockstepRegions = 256;
inline constexpr uint32_t kLockstepRegionBytes = 32768;
inline constexpr uint64_t kDigestSeed = 0x14650FB0739D0383ull;
inline constexpr size_t kLockstepLineBytes = 4608;

// The palette and sound registers that the signature and the lockstep line report.
struct SoundRegisters {
    uint32_t location[4];  // AUDxLCH:AUDxLCL & $FFFFFF
    uint32_t period[4];
    uint32_t volume[4];
    uint32_t dmacon;
};

// FNV-1a over the colour moves of the copper list at COP1LC; the offset basis without a list.
// Reads stop at the end of guest memory.
uint32_t copper_palette_hash(void);
SoundRegisters sound_registers(void);

// The digest of one 32 KiB region of guest memory with the ranges left out.
uint64_t region_digest(const uint8_t* memory, int region, const AddressRange* ranges, int count);

}  // namespace tolvercast::diag

// Writes one guest memory dump for the offset into the dump folder.
void state_dump_write(int offset);
