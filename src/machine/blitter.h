// The blitter: performs a blit at once, in full, when the guest writes BLTSIZE, on guest memory;
// writes the final pointers back into the register shadow and charges guest cycles. Keeps
// per-frame records of area blits for diagnostics.
#pragma once

#include <cstdint>

// Performs the blit the register shadow describes (called on a BLTSIZE write).
void hw_do_blit(void);

// Guest cycles charged by all blits so far.
extern uint64_t g_hw_blit_cycles;

constexpr int kHwBlitRecordsPerFrame = 768;

struct HwBlitCapture {
    uint32_t source;  // BLTBPT with USEB, else BLTAPT
    uint32_t apt;     // BLTAPT when both USEA and USEB, else 0
    uint32_t dpt;
    uint32_t width;  // words
    uint32_t height;
    uint32_t mods;  // BLTAMOD << 16 | (USEB ? BLTBMOD : BLTAMOD)
    uint32_t ash;
    uint16_t con0;
};

struct HwBlitLogRecord {
    uint32_t apt;
    uint32_t bpt;
    uint32_t cpt;
    uint32_t dpt;
    uint32_t con;  // BLTCON0 | BLTCON1 << 16
    uint32_t width;
    uint32_t height;
    uint8_t reason;  // 'u' no D, 'p' D outside the play area, 'g' source high, 'f' captures full, 'C' captured
    uint32_t call_address;
};

// Moves this frame's records to the previous generation (once per frame).
void hw_blit_capture_reset(void);
// The previous frame's records.
int hw_blit_capture_count(void);
const HwBlitCapture* hw_blit_capture_recs(void);
int hw_blitlog_count(void);
const HwBlitLogRecord* hw_blitlog_recs(void);
