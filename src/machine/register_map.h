// The chip registers the machine models: the two guest windows, the custom-register offsets
// from $DFF000, the CIA register numbers and the bits the machine reads or writes. Every file
// that names a register takes it from here.
#pragma once

#include <cstdint>

#include "runtime/rt_host.h"

namespace hw {

// ---- Windows -----------------------------------------------------------------

// The runtime routes these windows to the machine.
inline constexpr uint32_t kCustomFirst = kRtCustomWindowFirst;
inline constexpr uint32_t kCustomLast = kRtCustomWindowFirst + kRtCustomWindowBytes - 1;
inline constexpr uint32_t kCiaFirst = kRtCiaWindowFirst;  // CIA-B ($BFDxxx) then CIA-A ($BFExxx)
inline constexpr uint32_t kCiaLast = kRtCiaWindowFirst + kRtCiaWindowBytes - 1;
inline constexpr uint32_t kCiaBLast = 0xBFDFFF;
static_assert(kCustomLast == 0xDFFFFF && kCiaLast == 0xBFEFFF);
inline constexpr uint32_t kCustomOffsetMask = 0x1FE;  // a custom address's even register offset

// ---- Custom registers (offsets) ------------------------------------------------

inline constexpr uint32_t kDmaconr = 0x002;
inline constexpr uint32_t kVposr = 0x004;
inline constexpr uint32_t kVhposr = 0x006;
inline constexpr uint32_t kJoy0dat = 0x00A;
inline constexpr uint32_t kJoy1dat = 0x00C;
inline constexpr uint32_t kPot0dat = 0x012;
inline constexpr uint32_t kPot1dat = 0x014;
inline constexpr uint32_t kPotinp = 0x016;

// Blitter; the pointers are high word first, low word at +2.
inline constexpr uint32_t kBltcon0 = 0x040;
inline constexpr uint32_t kBltcon1 = 0x042;
inline constexpr uint32_t kBltafwm = 0x044;
inline constexpr uint32_t kBltalwm = 0x046;
inline constexpr uint32_t kBltcpt = 0x048;
inline constexpr uint32_t kBltbpt = 0x04C;
inline constexpr uint32_t kBltapt = 0x050;
inline constexpr uint32_t kBltdpt = 0x054;
inline constexpr uint32_t kBltsize = 0x058;
inline constexpr uint32_t kBltcmod = 0x060;
inline constexpr uint32_t kBltbmod = 0x062;
inline constexpr uint32_t kBltamod = 0x064;
inline constexpr uint32_t kBltdmod = 0x066;
inline constexpr uint32_t kBltcdat = 0x070;
inline constexpr uint32_t kBltbdat = 0x072;
inline constexpr uint32_t kBltadat = 0x074;
inline constexpr uint32_t kBlitterFirst = kBltcon0;
inline constexpr uint32_t kBlitterLast = kBltadat;
inline constexpr int kBlitterWords = static_cast<int>((kBlitterLast - kBlitterFirst) / 2 + 1);

inline constexpr uint32_t kCop1lch = 0x080;
inline constexpr uint32_t kCop1lcl = 0x082;
inline constexpr uint32_t kDiwstrt = 0x08E;
inline constexpr uint32_t kDiwstop = 0x090;
inline constexpr uint32_t kDdfstrt = 0x092;
inline constexpr uint32_t kDdfstop = 0x094;
inline constexpr uint32_t kDmacon = 0x096;
inline constexpr uint32_t kIntena = 0x09A;
inline constexpr uint32_t kIntreq = 0x09C;

// Audio: four channels of 16 bytes from AUD0LCH; the register's place within its channel below.
inline constexpr uint32_t kAudFirst = 0x0A0;
inline constexpr uint32_t kAudLast = 0x0DE;
inline constexpr uint32_t kAudChannelBytes = 0x10;
inline constexpr uint32_t kAudLch = 0x0;
inline constexpr uint32_t kAudLcl = 0x2;
inline constexpr uint32_t kAudLen = 0x4;
inline constexpr uint32_t kAudPer = 0x6;
inline constexpr uint32_t kAudVol = 0x8;
inline constexpr uint32_t kAudDat = 0xA;

inline constexpr uint32_t kBplptFirst = 0x0E0;  // BPL1PTH; six planes, high and low words
inline constexpr uint32_t kBplptLast = 0x0F6;
inline constexpr uint32_t kBplcon0 = 0x100;
inline constexpr uint32_t kBplcon1 = 0x102;
inline constexpr uint32_t kBpl1mod = 0x108;
inline constexpr uint32_t kBpl2mod = 0x10A;
inline constexpr uint32_t kSprptFirst = 0x120;  // SPR0PTH; eight sprites
inline constexpr uint32_t kSprptLast = 0x13E;
inline constexpr uint32_t kColorFirst = 0x180;  // COLOR00-COLOR31
inline constexpr uint32_t kColorLast = 0x1BE;

// ---- Custom register bits ------------------------------------------------------

// DMACON, INTENA, INTREQ: bit 15 set writes the other 1 bits as set, clear writes them as clear.
inline constexpr uint16_t kSetClr = 0x8000;
inline constexpr uint16_t kDmaconrBzero = 0x2000;      // the blitter-zero flag the machine reports
inline constexpr uint16_t kDmaconEnableBits = 0x1FFF;  // DMACONR's copy of the DMACON enables
inline constexpr uint16_t kDmaconAudioBits = 0x000F;   // AUD0EN-AUD3EN

inline constexpr uint16_t kBltcon0UseA = 1u << 11;
inline constexpr uint16_t kBltcon0UseB = 1u << 10;
inline constexpr uint16_t kBltcon0UseC = 1u << 9;
inline constexpr uint16_t kBltcon0UseD = 1u << 8;
// BLTCON1 in area mode.
inline constexpr uint16_t kBltcon1Line = 1u << 0;
inline constexpr uint16_t kBltcon1Desc = 1u << 1;
inline constexpr uint16_t kBltcon1Fci = 1u << 2;
inline constexpr uint16_t kBltcon1Ife = 1u << 3;
inline constexpr uint16_t kBltcon1Efe = 1u << 4;
// BLTCON1 in line mode.
inline constexpr uint16_t kBltcon1Sing = 1u << 1;
inline constexpr uint16_t kBltcon1Aul = 1u << 2;
inline constexpr uint16_t kBltcon1Sul = 1u << 3;
inline constexpr uint16_t kBltcon1Sud = 1u << 4;
inline constexpr uint16_t kBltcon1Sign = 1u << 6;

// ---- CIA registers (bits 8-11 of the address) ------------------------------------

inline constexpr int kCiaPra = 0;
inline constexpr int kCiaTalo = 4;
inline constexpr int kCiaTahi = 5;
inline constexpr int kCiaIcr = 13;
inline constexpr int kCiaCra = 14;
inline constexpr uint8_t kCiaIcrSetClr = 0x80;  // ICR writes: 1 sets the mask bits, 0 clears them
inline constexpr uint8_t kCiaIcrData = 0x80;    // ICR reads: an enabled interrupt is pending
inline constexpr uint8_t kCiaIcrTa = 0x01;      // timer A
inline constexpr uint8_t kCiaCraStart = 0x01;   // CRA: timer A runs
inline constexpr uint8_t kCiaCraLoad = 0x10;    // CRA: force-load the latch into the counter

}  // namespace hw
