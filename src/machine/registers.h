// The custom-chip window $DFF000-$DFFFFF and the CIA window $BFD000-$BFEFFF as the guest sees
// them, plus the machine's small accessors. Handlers take full guest addresses; any address
// outside both windows reads 0 and drops writes.
#pragma once

#include <cstdint>

#include "machine/register_map.h"

uint8_t hw_read8(uint32_t address);
uint16_t hw_read16(uint32_t address);
uint32_t hw_read32(uint32_t address);
void hw_write8(uint32_t address, uint8_t value);
void hw_write16(uint32_t address, uint16_t value);
void hw_write32(uint32_t address, uint32_t value);

// The game's 12-bit $RGB as ARGB ($FF alpha), by RGB565 expansion.
uint32_t hw_rgb12_to_argb(uint16_t rgb12);

uint16_t hw_get_intena(void);
uint32_t hw_get_cop1lc(void);  // COP1LCH:COP1LCL shadow words, unmasked

// Blitter registers $040-$074 (hw::kBlitterWords words) for interrupt handlers that must not disturb a
// set-up.
int hw_blit_setup_open(void);
void hw_blit_regs_save(uint16_t* words);
void hw_blit_regs_restore(const uint16_t* words);

uint32_t guest_vector_handler(uint32_t offset);  // big-endian long in g_chip, 0 without it
void hw_get_diw(uint16_t* start, uint16_t* stop);
void hw_set_color(int index, uint16_t rgb12);  // indices outside 0-31 are ignored
// The start palette: COLOR00-15 the grey ramp $000-$FFF, COLOR16-30 $110, $221 ... $FFE (red and
// green one step above blue), COLOR31 $10F.
void hw_load_initial_palette(void);
uint16_t hw_joystick(void);  // JOY0DAT from the input latches
uint32_t hw_cia_keyboard(void);
void hw_blitter_sync(void);
uint32_t hw_blitter_bzero(void);

// Paula channel starts: kick starts an idle channel with a non-zero length, trigger always restarts.
void hw_audio_dma_kick(int channel);
void hw_audio_trigger(int channel);

extern uint32_t g_hw_beam_crossed;  // frame boundaries seen by register accesses
extern uint32_t g_hw_beam_taken;    // ... of those, crossed with no vertical-blank hook
extern uint32_t g_hw_last_read;     // 24-bit address of the last custom or CIA read
extern uint32_t g_hw_blt_last_reg;  // last blitter register written other than BLTSIZE
