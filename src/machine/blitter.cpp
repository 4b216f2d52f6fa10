/*
 * Emulates the blitter on the custom register array in g_state and on guest memory at g_mem,
 * finishing each blit at once when hw_do_blit is called. hw_do_blit picks line_blit or area_blit
 * by the line bit in BLTCON1. Both read their setup from the registers, walk guest memory a word
 * at a time through read_word and write_word, and write the advanced pointers back. Both then
 * charge a cycle cost to guest time and g_hw_blit_cycles and set blit_done. Area blits are
 * bracketed by blit_records_before and blit_records_after, which receive a checksum of every
 * result word.
 */
#include "machine/blitter.h"

#include "machine/blitter_internal.h"
#include "machine/machine_state.h"
#include "machine/register_map.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

// Running total of the cycles that all blits have charged.
uint64_t g_hw_blit_cycles = 0;

namespace {

using namespace hw;

// The last even address a word access may touch; any word above it reads as 0 and is not written.
constexpr uint32_t kGuestLastWord = 0x7FFFFE;
// Area blits never write here (the game keeps live data the blitter must not clobber).
constexpr uint32_t kGuardFirst = 0x86CC, kGuardLast = 0x91D3;

// Registers are 16 bits wide and addressed by byte offset, so offset / 2 indexes the array.
uint16_t& reg(uint32_t offset) { return g_state.custom[offset >> 1]; }

uint32_t pointer_reg(uint32_t offset) {
    // The high word comes first, and the result is masked to an even 24-bit address: 0x0012 and
    // 0x3457 give 0x123456.
    return (static_cast<uint32_t>(reg(offset)) << 16 | reg(offset + 2)) & 0xFFFFFE;
}

// The modulo registers have no bit 0 on the hardware: an odd value written there acts as the even
// one below it, in area mode and as the line mode's row step and error increments alike. The
// records and traces keep the values as the guest wrote them.
int32_t even(int16_t modulo) { return modulo & ~1; }
int32_t modulo_reg(uint32_t offset) { return even(static_cast<int16_t>(reg(offset))); }

void set_pointer_reg(uint32_t offset, uint32_t address) {
    address &= 0xFFFFFF;
    reg(offset) = static_cast<uint16_t>(address >> 16);
    reg(offset + 2) = static_cast<uint16_t>(address);
}

// Every access clears bit 0 and wraps at 24 bits, so a pointer that runs off either end of the
// address space lands outside guest RAM and never reaches host memory.
uint32_t word_address(uint32_t pointer) { return pointer & 0xFFFFFE; }

// With no guest memory attached, every access is refused as well.
bool in_guest_memory(uint32_t address) { return g_mem && address <= kGuestLastWord; }

uint16_t read_word(uint32_t pointer) {
    uint32_t a = word_address(pointer);
    if (!in_guest_memory(a)) return 0;
    return guest_get16(g_mem + a);
}

void write_word(uint32_t pointer, uint16_t value) {
    uint32_t a = word_address(pointer);
    if (!in_guest_memory(a)) return;
    guest_put16(g_mem + a, value);
}

// Bit i of the result is bit (A_i << 2 | B_i << 1 | C_i) of the minterm. The eight terms are
// selected by all-ones or all-zero masks made once per blit, so the per-word work has no branches.
struct Minterm {
    uint32_t m[8];
    // Each m[i] is 0xFFFF when bit i of the minterm is set. Minterm 0xCA sets m[1], m[3], m[6] and
    // m[7], so the result reduces to (a & b) | (~a & c).
    explicit Minterm(uint8_t minterm) {
        for (int i = 0; i < 8; ++i) m[i] = ((minterm >> i) & 1) ? 0xFFFFu : 0u;
    }
    uint16_t operator()(uint32_t a, uint32_t b, uint32_t c) const {
        uint32_t na = ~a, nb = ~b, nc = ~c;
        // The masks are only 16 bits wide, so the high bits that ~a, ~b and ~c set drop out.
        uint32_t r = (m[0] & na & nb & nc) | (m[1] & na & nb & c) | (m[2] & na & b & nc) | (m[3] & na & b & c) |
                     (m[4] & a & nb & nc) | (m[5] & a & nb & c) | (m[6] & a & b & nc) | (m[7] & a & b & c);
        return static_cast<uint16_t>(r);
    }
};

// Area fill a byte at a time: [inclusive][carry in][byte] -> output byte | carry out << 8.
uint16_t s_fill_table[2][2][256];
// Built lazily by the first fill blit.
bool s_fill_table_ready = false;

void build_fill_table(void) {
    for (int inclusive = 0; inclusive < 2; ++inclusive) {
        for (int carry_in = 0; carry_in < 2; ++carry_in) {
            for (int byte = 0; byte < 256; ++byte) {
                // Walks the byte from bit 0 upward, and each set bit toggles the carry. Exclusive
                // output is the carry; inclusive output also keeps the set bits. With carry in 0,
                // byte 0x24 gives 0x1C exclusive and 0x3C inclusive, with carry out 0.
                int carry = carry_in, out = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    int set = (byte >> bit) & 1;
                    carry ^= set;
                    int o = inclusive ? (set | carry) : carry;
                    out |= o << bit;
                }
                s_fill_table[inclusive][carry_in][byte] = static_cast<uint16_t>(out | carry << 8);
            }
        }
    }
    s_fill_table_ready = true;
}

uint16_t fill_word(uint16_t word, int inclusive, uint32_t& carry) {
    // The low byte goes first and its carry out feeds the high byte, so the fill runs from bit 0
    // up through the word and the final carry passes to the next word.
    uint16_t low = s_fill_table[inclusive][carry][word & 0xFF];
    uint16_t high = s_fill_table[inclusive][low >> 8][word >> 8];
    carry = high >> 8;
    return static_cast<uint16_t>((high & 0xFF) << 8 | (low & 0xFF));
}

void charge(uint64_t cycles) {
    g_hw_blit_cycles += cycles;
    rt_add_guest_cycles(cycles);
    // Blits finish at once, so done is set as soon as the cost is charged.
    g_state.blit_done = 1;
}

uint32_t blit_height(uint16_t size) {
    // The top 10 bits give the height, with 0 standing for 1024; the low 6 bits give the width in
    // words, with 0 standing for 64. Size 0x0414 is 16 rows of 20 words.
    uint32_t h = size >> 6;
    return h ? h : 1024;
}

uint32_t blit_width(uint16_t size) {
    uint32_t w = size & 0x3F;
    return w ? w : 64;
}

void line_blit(void) {
    const uint16_t con0 = reg(kBltcon0), con1 = reg(kBltcon1);
    const Minterm minterm(static_cast<uint8_t>(con0));
    const bool use_c = con0 & kBltcon0UseC;
    const bool sud = con1 & kBltcon1Sud, sing = con1 & kBltcon1Sing;
    // SUD swaps which of the two direction bits steers x and which steers y.
    const bool x_left = con1 & (sud ? kBltcon1Aul : kBltcon1Sul);
    const bool y_up = con1 & (sud ? kBltcon1Sul : kBltcon1Aul);
    // The C modulo is the row step, negated for an upward line.
    const int32_t y_step = y_up ? -modulo_reg(kBltcmod) : modulo_reg(kBltcmod);
    const int32_t amod = modulo_reg(kBltamod), bmod = modulo_reg(kBltbmod);
    const uint16_t a_pattern = reg(kBltadat) & reg(kBltafwm);
    const uint16_t texture = reg(kBltbdat);
    const uint32_t steps = blit_height(reg(kBltsize));

    uint32_t address = pointer_reg(kBltcpt);
    uint32_t pos = con0 >> 12;
    // The error term starts in the low word of the A pointer register.
    int16_t error = static_cast<int16_t>(reg(kBltapt + 2));
    bool sign = con1 & kBltcon1Sign;
    // The texture bit index counts down by one per step and wraps at 16.
    uint32_t tex = con1 >> 12;
    bool moved_vertically = true;  // so the first step always draws

    for (uint32_t step = 0; step < steps; ++step) {
        // A pixel is drawn only when C is enabled and the address is inside guest memory. With SUD
        // and SING both set, it is drawn only on the first step and on steps after a vertical
        // move.
        if (use_c && in_guest_memory(word_address(address)) && (!(sud && sing) || moved_vertically)) {
            uint32_t c = read_word(address);
            // a_pattern >> pos puts the pattern's bits at the pixel position; B is all ones or all
            // zeros, taken from the current texture bit.
            uint32_t a = a_pattern >> pos;
            uint32_t b = ((texture >> tex) & 1) ? 0xFFFF : 0;
            write_word(address, minterm(a, b, c));
        }
        // A minor step follows a non-negative error. The error then gains the A modulo, and
        // otherwise the B modulo; the new sign decides the next step.
        bool minor = !sign;
        error = static_cast<int16_t>(error + (sign ? bmod : amod));
        sign = error < 0;
        // With SUD the line moves in x on every step and in y only on minor steps; without SUD the
        // roles swap.
        bool move_x = sud || minor;
        bool move_y = !sud || minor;
        if (move_x) {
            if (x_left) {
                // Moving left from bit 0 or right from bit 15 crosses into the neighbouring word.
                if (pos == 0) address -= 2;
                pos = (pos - 1) & 15;
            } else {
                if (pos == 15) address += 2;
                pos = (pos + 1) & 15;
            }
        }
        if (move_y) address += static_cast<uint32_t>(y_step);
        moved_vertically = move_y;
        tex = (tex - 1) & 15;
    }

    // C and D both end at the last address, and BLTCON0/1 take the final bit and texture
    // positions, so a later blit can continue the line.
    set_pointer_reg(kBltcpt, address);
    set_pointer_reg(kBltdpt, address);
    reg(kBltcon0) = static_cast<uint16_t>((con0 & 0x0FFF) | pos << 12);
    // 0x0FBF clears the top nibble and bit 6 before the texture index and the sign go back in.
    reg(kBltcon1) = static_cast<uint16_t>((con1 & 0x0FBF) | tex << 12 | (sign ? kBltcon1Sign : 0));
    // Four cycles per step.
    charge(4ull * steps);
}

BlitArea read_area_setup(void) {
    BlitArea b{};
    b.con0 = reg(kBltcon0);
    b.con1 = reg(kBltcon1);
    b.afwm = reg(kBltafwm);
    b.alwm = reg(kBltalwm);
    b.size = reg(kBltsize);
    b.apt = pointer_reg(kBltapt);
    b.bpt = pointer_reg(kBltbpt);
    b.cpt = pointer_reg(kBltcpt);
    b.dpt = pointer_reg(kBltdpt);
    b.amod = static_cast<int16_t>(reg(kBltamod));
    b.bmod = static_cast<int16_t>(reg(kBltbmod));
    b.cmod = static_cast<int16_t>(reg(kBltcmod));
    b.dmod = static_cast<int16_t>(reg(kBltdmod));
    b.width = blit_width(b.size);
    b.height = blit_height(b.size);
    b.use_a = b.con0 & kBltcon0UseA;
    b.use_b = b.con0 & kBltcon0UseB;
    b.use_c = b.con0 & kBltcon0UseC;
    b.use_d = b.con0 & kBltcon0UseD;
    return b;
}

void area_blit(void) {
    const BlitArea blit = read_area_setup();
    const BlitNote note = blit_records_before(blit);

    const Minterm minterm(static_cast<uint8_t>(blit.con0));
    // The shift amounts come from the top nibbles of BLTCON0 and BLTCON1.
    const uint32_t ash = blit.con0 >> 12, bsh = blit.con1 >> 12;
    const bool desc = blit.con1 & kBltcon1Desc;
    const bool fill = blit.con1 & (kBltcon1Ife | kBltcon1Efe);
    const int inclusive = (blit.con1 & kBltcon1Ife) ? 1 : 0;
    const uint32_t fill_carry_in = (blit.con1 & kBltcon1Fci) ? 1 : 0;
    const int32_t dir = desc ? -1 : 1;
    const uint32_t word_step = static_cast<uint32_t>(2 * dir);
    // Row modulos step in the blit's direction and are added in unsigned arithmetic, so a negative
    // step wraps and the 24-bit masking on each access brings it back.
    const uint32_t a_row = static_cast<uint32_t>(dir * even(blit.amod)),
                   b_row = static_cast<uint32_t>(dir * even(blit.bmod)),
                   c_row = static_cast<uint32_t>(dir * even(blit.cmod)),
                   d_row = static_cast<uint32_t>(dir * even(blit.dmod));
    if (fill && !s_fill_table_ready) build_fill_table();

    uint32_t apt = blit.apt, bpt = blit.bpt, cpt = blit.cpt, dpt = blit.dpt;
    // prev_a and prev_b are not reset between rows, so the first word of a row takes in bits
    // shifted from the last word of the previous row, after that word's last-word mask.
    uint32_t prev_a = 0, prev_b = 0, checksum = 0;
    const uint32_t last = blit.width - 1;

    for (uint32_t row = 0; row < blit.height; ++row) {
        // The fill carry restarts from FCI on every row.
        uint32_t carry = fill_carry_in;
        for (uint32_t x = 0; x <= last; ++x) {
            uint32_t a = blit.use_a ? read_word(apt) : 0;
            // The first- and last-word masks apply before shifting, and a one-word row takes both.
            if (x == 0) a &= blit.afwm;
            if (x == last) a &= blit.alwm;
            uint32_t b = blit.use_b ? read_word(bpt) : 0;
            uint32_t c = blit.use_c ? read_word(cpt) : 0;
            uint32_t a_shifted, b_shifted;
            if (desc) {
                // Descending, the shift goes left: with ash 4, a = 0x1234 and a previous word of
                // 0xF000 give 0x234F.
                a_shifted = (a << 16 | prev_a) >> (16 - ash);
                b_shifted = (b << 16 | prev_b) >> (16 - bsh);
            } else {
                // Ascending, bits shifted out of the previous word enter at the top: with ash 4, a
                // previous word of 0x000F and a = 0x1234 give 0xF123.
                a_shifted = (prev_a << 16 | a) >> ash;
                b_shifted = (prev_b << 16 | b) >> bsh;
            }
            prev_a = a;
            prev_b = b;
            uint16_t result = minterm(a_shifted & 0xFFFF, b_shifted & 0xFFFF, c);
            if (fill) result = fill_word(result, inclusive, carry);
            // The checksum covers every result word, including words not written because D is off
            // or the target lies in the guarded range.
            checksum = checksum * 31 + result;
            if (blit.use_d) {
                uint32_t target = word_address(dpt);
                // The guard test uses the even address, so every word that starts in the range is
                // skipped.
                if (target < kGuardFirst || target > kGuardLast) write_word(dpt, result);
            }
            apt += word_step;
            bpt += word_step;
            cpt += word_step;
            dpt += word_step;
        }
        apt += a_row;
        bpt += b_row;
        cpt += c_row;
        dpt += d_row;
    }

    uint32_t channels = 0;
    // Only enabled channels get their pointers written back, and each adds two cycles per word:
    // three channels over 20 by 16 words cost 2 * 3 * 320 = 1920 cycles.
    if (blit.use_a) set_pointer_reg(kBltapt, apt), ++channels;
    if (blit.use_b) set_pointer_reg(kBltbpt, bpt), ++channels;
    if (blit.use_c) set_pointer_reg(kBltcpt, cpt), ++channels;
    if (blit.use_d) set_pointer_reg(kBltdpt, dpt), ++channels;
    charge(2ull * channels * blit.width * blit.height);
    blit_records_after(blit, note, checksum);
}

}  // namespace

// Reads through the same bounds check, so an address outside guest memory reads as 0.
uint16_t blit_guest_word(uint32_t address) { return read_word(address); }

void hw_do_blit(void) {
    // The line bit alone picks the mode.
    if (reg(kBltcon1) & kBltcon1Line) {
        line_blit();
    } else {
        area_blit();
    }
}
