// The game's busy-wait loops (beam, blitter, fire button) done natively: each image is scanned
// once for the loop shapes the game uses, and an override at every one found performs the wait
// and continues the guest after the loop.
#pragma once

#include <cstdint>

#include "runtime/rt.h"

enum WaitIdiomKind : uint8_t {
    kWaitNone = 0,
    kWaitFrame = 1,      // BTST #0,d(A6) ; BEQ.S ; BTST #0,d'(A6) ; BNE.S: a whole frame
    kWaitBeamBelow = 2,  // BTST #0,d(A6) ; BEQ.S: the beam at line 256 or below
    kWaitBeamAbove = 3,  // BTST #0,d(A6) ; BNE.S: the beam above line 256
    kWaitScanline = 4,   // CMPI.B #n,6(A6) ; BNE.S
    kWaitBlitter = 5,    // BTST #6,2(A6) ; BNE.S, or BTST #6,(A6) ; BNE.S
    kWaitFire = 6,       // TST.B $BFE001 ; BMI.S (pressed) or BPL.S (released)
};

struct WaitIdiom {
    WaitIdiomKind kind;
    uint8_t line;     // scanline waits
    uint8_t pressed;  // fire waits: 1 for BMI, 0 for BPL
    uint8_t bytes;    // length of the loop's code: 16, 8 or 6
    uint32_t resume;  // where the guest goes on (X itself for fire waits)
};

// The idiom whose code starts at x in mem (mem_size bytes standing for guest RAM); kind
// kWaitNone when there is none or its bytes would pass the end of mem.
WaitIdiom wait_idiom_at(const uint8_t* mem, uint32_t mem_size, uint32_t x);

// Scans guest memory [first, end) once per mask bit and registers native_wait_idiom, with that
// mask, at every idiom found.
void pc_register_wait_idioms(uint32_t mask, uint32_t first, uint32_t end);

// The override at every idiom: performs the wait and continues the guest after the loop.
void native_wait_idiom(rt_context* ctx);

// Forgets which mask bits were scanned; a new runtime starts without registrations.
void pc_wait_idioms_forget_scans(void);
