/*
 * Routes guest accesses to the custom-chip and CIA windows: word reads and writes pick the CIA
 * handlers or custom_read/custom_write, and byte and long accesses are built from word accesses. A
 * custom write first lands in the g_state.custom shadow, then registers with side effects update
 * machine state: set/clear control words, pointers, the palette, a synchronous blit on BLTSIZE,
 * and audio changes handed to the Paula handlers with the old value. Reads synthesize beam
 * position from the guest cycle count, input from the host latches and the blit-done flag; any
 * other register reads back its shadow.
 */
#include "machine/registers.h"

#include <cstring>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "machine/beam.h"
#include "machine/blitter.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "machine/register_map.h"
#include "machine/registers_internal.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

uint32_t g_hw_beam_crossed = 0;
uint32_t g_hw_beam_taken = 0;
uint32_t g_hw_last_read = 0;
uint32_t g_hw_blt_last_reg = 0;

namespace {

using namespace hw;

// 1 after any blitter register write other than BLTSIZE and 0 once BLTSIZE runs the blit, so a
// non-zero value means a set-up is partly written.
int s_blit_setup_open = 0;

// reg is a byte offset; callers mask it with kCustomOffsetMask so the index stays within $00-$FF.
uint16_t& shadow(uint32_t reg) { return g_state.custom[reg >> 1]; }

// Every custom access samples the profiler and notes frame boundaries crossed since the last one.
// Returns the current line.
uint32_t custom_access_step(void) {
    hw_host_profile_access();
    uint64_t cycles = rt_get_guest_cycles();
    // A jump of several frames between two accesses still counts as one crossing.
    uint64_t frame = cycles / kHwFrameCycles;
    if (frame != g_state.beam_frame) {
        g_state.beam_frame = frame;
        g_hw_beam_crossed += 1;
        if (!g_hw_vblank_yield) g_hw_beam_taken += 1;
    }
    return static_cast<uint32_t>((cycles / kHwLineCycles) % kHwFrameLines);
}

// With each latch 0 or 1, bits 9 and 1 are left and right, bits 8 and 0 are left XOR up and right
// XOR down: up alone gives $0100, down alone $0001.
uint16_t joystick_word(const HwInputLatches& in) {
    uint16_t high = static_cast<uint16_t>((in.left << 1) | (in.left ^ in.up));
    uint16_t low = static_cast<uint16_t>((in.right << 1) | (in.right ^ in.down));
    return static_cast<uint16_t>(high << 8 | low);
}

uint16_t custom_read(uint32_t address) {
    uint32_t line = custom_access_step();
    uint32_t reg = address & kCustomOffsetMask;
    switch (reg) {
    case kDmaconr: {
        uint16_t v =
            static_cast<uint16_t>((g_state.blit_done ? kDmaconrBzero : 0) | (g_state.dmacon & kDmaconEnableBits));
        // Reading clears the flag, so each finished blit reports BZERO to one read only.
        g_state.blit_done = 0;
        return v;
    }
    // Bit 8 of the line goes in bit 0; VHPOSR puts the low 8 bits in the high byte with horizontal
    // position always 0.
    case kVposr: return static_cast<uint16_t>((line >> 8) | 0x8000);
    case kVhposr: return static_cast<uint16_t>((line << 8) & 0xFFFF);
    case kJoy0dat: {
        HwInputLatches in = hw_host_inputs();
        uint16_t v = joystick_word(in);
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hardware", "JOY0DAT read -> $%04X (up=%d dn=%d lt=%d rt=%d)\n", v,
                             in.up, in.down, in.left, in.right);
        return v;
    }
    case kJoy1dat: return joystick_word(hw_host_inputs());
    case kPot0dat:
    case kPot1dat: {
        int fire = hw_host_inputs().fire;
        // Fire pressed reads 0, released $0300.
        uint16_t v = fire ? 0 : 0x0300;
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hardware", "POT%cDAT read fire=%d -> $%04X\n",
                             reg == kPot0dat ? '0' : '1', fire, v);
        return v;
    }
    case kPotinp: {
        HwInputLatches in = hw_host_inputs();
        // Both released gives $AFAF + $4040 + $1010 = $FFFF; both pressed gives $AFAF.
        uint16_t v = static_cast<uint16_t>(0xAFAF + (in.fire ? 0 : 0x4040) + (in.lmb ? 0 : 0x1010));
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hardware", "POTINP read fire=%d lmb=%d -> $%02X\n", in.fire, in.lmb,
                             v & 0xFF);
        return v;
    }
    // Any other register reads back its last written word, including write-only ones.
    default: return shadow(reg);
    }
}

uint32_t join_pointer(uint32_t high_reg) {
    return (static_cast<uint32_t>(shadow(high_reg)) << 16 | shadow(high_reg + 2)) & 0xFFFFFF;
}

// $0E4 (BPL2PTH) gives plane 1; reg & ~3 is the high word, so a write to either half rebuilds the
// pointer from both shadows.
void bitplane_pointer_written(uint32_t reg, uint16_t value) {
    int plane = static_cast<int>((reg - kBplptFirst) >> 2);  // 0-5
    bool high = (reg & 2) == 0;
    uint32_t pointer = join_pointer(reg & ~3u);
    g_state.bplpt[plane] = pointer;
    if (high) {
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hardware", "BPL%dPTH write -> BPL%dPT = $%06X\n", plane + 1,
                             plane + 1, pointer);
    } else {
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hardware", "BPL%dPT = $%06X\n", plane + 1, pointer);
    }
    if (plane < 4) {
        tolvercast_log_write(TOLVERCAST_LOG_TRACE, "guest", "[HWTRACE] BPL%dPT=$%06X (%s write=$%04X)\n", plane + 1,
                             pointer, high ? "hi" : "lo", value);
    }
}

// Field $0003 with $8004 written becomes $0007; with $0001 written it becomes $0002; bit 15 itself
// is never stored.
void control_word_written(uint16_t& field, uint16_t value) {
    if (value & kSetClr) {
        field |= value & ~kSetClr;
    } else {
        field &= static_cast<uint16_t>(~value);
    }
}

void blitter_reg_written(uint32_t reg, uint16_t value) {
    s_blit_setup_open = reg != kBltsize;
    // The blit runs to completion inside this write, after blit_done is cleared so its end sets it
    // afresh.
    if (reg == kBltsize) {
        shadow(reg) = value;
        g_state.blit_done = 0;
        hw_do_blit();
        return;
    }
    g_hw_blt_last_reg = reg;
    shadow(reg) = value;
}

// Blitter registers skip the old-value capture; every other shadow is updated before its side
// effect, so handlers such as load_channel read the new word.
void custom_write(uint32_t address, uint16_t value) {
    custom_access_step();
    uint32_t reg = address & kCustomOffsetMask;
    if (reg >= kBlitterFirst && reg <= kBlitterLast) {
        blitter_reg_written(reg, value);
        return;
    }
    uint16_t old = shadow(reg);
    shadow(reg) = value;
    // COP1LC writes are only logged here; nothing restarts the copper.
    if (reg == kCop1lch || reg == kCop1lcl) {
        if (value != old && pc_cfg_bool("copper_trace", 0)) {
            tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "copper", "COP1LC=$%06X frame %u from pc $%06X owner %u",
                                 hw_get_cop1lc() & 0xFFFFFF, hw_host_game_frame_num(), rt_get_pc(),
                                 hw_host_running_owner());
        }
    } else if (reg == kDiwstrt) {
        g_state.diwstrt = value;
    } else if (reg == kDiwstop) {
        g_state.diwstop = value;
    } else if (reg == kDmacon) {
        control_word_written(g_state.dmacon, value);
        hw_paula_dmacon_written(value);
    } else if (reg == kIntena) {
        control_word_written(g_state.intena, value);
    } else if (reg == kIntreq) {
        control_word_written(g_state.intreq, value);
    } else if (reg >= kAudFirst && reg <= kAudLast) {
        // The whole audio range, including offsets $C and $E of each channel, goes to the Paula
        // handler with the old value.
        hw_paula_channel_reg_written(reg, old, value);
    } else if (reg >= kBplptFirst && reg <= kBplptLast) {
        bitplane_pointer_written(reg, value);
    } else if (reg == kBplcon0) {
        g_state.bplcon0 = value;
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hardware", "BPLCON0 = $%04X (planes=%d)\n", value,
                             (value >> 12) & 7);
    } else if (reg >= kSprptFirst && reg <= kSprptLast) {
        // $12C gives sprite 3; both halves rebuild the pointer as for bitplanes.
        g_state.sprpt[(reg - kSprptFirst) >> 2] = join_pointer(reg & ~3u);
    } else if (reg >= kColorFirst && reg <= kColorLast) {
        // $1A2 gives COLOR17.
        int index = static_cast<int>((reg - kColorFirst) >> 1);
        g_state.palette[index] = hw_rgb12_to_argb(value);
        if (index < 4) {
            tolvercast_log_write(TOLVERCAST_LOG_TRACE, "guest", "[HWTRACE] COLOR%02d=$%03X\n", index, value & 0xFFF);
        }
    }
}

}  // namespace

// An address outside both windows reads 0 and leaves g_hw_last_read unchanged.
uint16_t hw_read16(uint32_t address) {
    bool cia = hw_is_cia_address(address);
    if (!cia && !hw_is_custom_address(address)) return 0;
    g_hw_last_read = address & 0xFFFFFF;
    return cia ? hw_cia_read(address) : custom_read(address);
}

uint8_t hw_read8(uint32_t address) {
    uint16_t word = hw_read16(address & ~1u);
    if (hw_is_cia_address(address)) return static_cast<uint8_t>(word);
    // Custom words are big-endian: the even address gives the high byte. A CIA byte is the low
    // byte of the word at either address.
    return static_cast<uint8_t>((address & 1) ? word : word >> 8);
}

uint32_t hw_read32(uint32_t address) {
    uint32_t high = hw_read16(address);
    // High word first; each half is a full read, so read side effects such as DMACONR clearing the
    // blit flag happen per word.
    uint32_t low = hw_read16(address + 2);
    return high << 16 | low;
}

void hw_write16(uint32_t address, uint16_t value) {
    if (hw_is_cia_address(address)) {
        hw_cia_write(address, static_cast<uint8_t>(value));
    } else if (hw_is_custom_address(address)) {
        custom_write(address, value);
    }
}

// A custom byte write reads the whole word through hw_read16 (with its side effects and
// synthesized values), merges the byte and writes the word back; a CIA byte goes straight to the
// CIA.
void hw_write8(uint32_t address, uint8_t value) {
    uint32_t even = address & ~1u;
    if (hw_is_cia_address(address)) {
        hw_write16(even, value);
        return;
    }
    if (!hw_is_custom_address(address)) return;
    uint16_t word = hw_read16(even);
    word = (address & 1) ? static_cast<uint16_t>((word & 0xFF00) | value)
                         : static_cast<uint16_t>((word & 0x00FF) | value << 8);
    hw_write16(even, word);
}

void hw_write32(uint32_t address, uint32_t value) {
    // High word first, so a pointer pair briefly joins the new high word with the old low word.
    hw_write16(address, static_cast<uint16_t>(value >> 16));
    hw_write16(address + 2, static_cast<uint16_t>(value));
}

// Each 4-bit channel is widened to 5 or 6 bits, then to 8: red 8 gives r5 17, then 136 | 4 = 140;
// red 15 gives 255.
uint32_t hw_rgb12_to_argb(uint16_t rgb12) {
    uint32_t r = (rgb12 >> 8) & 0xF, g = (rgb12 >> 4) & 0xF, b = rgb12 & 0xF;
    uint32_t r5 = (r << 1) | (r >> 3), g6 = (g << 2) | (g >> 2), b5 = (b << 1) | (b >> 3);
    uint32_t red = (r5 << 3) | (r5 >> 2), green = (g6 << 2) | (g6 >> 4), blue = (b5 << 3) | (b5 >> 2);
    return 0xFF000000u | red << 16 | green << 8 | blue;
}

uint16_t hw_get_intena(void) { return g_state.intena; }

uint32_t hw_get_cop1lc(void) { return static_cast<uint32_t>(shadow(kCop1lch)) << 16 | shadow(kCop1lcl); }

int hw_blit_setup_open(void) { return s_blit_setup_open; }

void hw_blit_regs_save(uint16_t* words) {
    std::memcpy(words, &g_state.custom[kBlitterFirst >> 1], kBlitterWords * sizeof(uint16_t));
}

void hw_blit_regs_restore(const uint16_t* words) {
    std::memcpy(&g_state.custom[kBlitterFirst >> 1], words, kBlitterWords * sizeof(uint16_t));
}

uint32_t guest_vector_handler(uint32_t offset) {
    // $7FFFFC is the last offset whose four bytes end at $7FFFFF; beyond it, or with no guest
    // memory, the result is 0.
    if (!g_chip || offset > 0x7FFFFC) return 0;
    return guest_get32(g_chip + offset);
}

void hw_get_diw(uint16_t* start, uint16_t* stop) {
    if (start) *start = shadow(kDiwstrt);
    if (stop) *stop = shadow(kDiwstop);
}

void hw_set_color(int index, uint16_t rgb12) {
    if (index < 0 || index > 31) return;
    g_state.palette[index] = hw_rgb12_to_argb(rgb12);
}

uint16_t hw_joystick(void) { return joystick_word(hw_host_inputs()); }

// Always all ones.
uint32_t hw_cia_keyboard(void) { return 0xFFFFFFFFu; }

void hw_blitter_sync(void) { g_state.blit_done = 1; }

// Like a DMACONR read, reports completion once and clears it.
uint32_t hw_blitter_bzero(void) {
    uint32_t done = g_state.blit_done;
    g_state.blit_done = 0;
    return done;
}
