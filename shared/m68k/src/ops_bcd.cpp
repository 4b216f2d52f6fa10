// ABCD, SBCD and NBCD, with the 68000's N and V (documented as undefined).
#include "cpu.h"

namespace m68k::detail {
namespace {

// Adds in binary, then adjusts each digit by 6 when it passes 9. Example: 0x19 + 0x28 gives 0x41,
// the low digits sum to 17 > 9, so the result is 0x47. For 0x99 + 0x01: 0x9A, then 0xA0 > 0x9F,
// which sets carry and gives 0x00.
uint32_t bcd_add(Cpu& c, uint32_t src, uint32_t dst) {
    uint32_t x = c.flag_x() ? 1 : 0;
    uint32_t binary = src + dst + x;
    uint32_t r = binary;
    if ((src & 0x0F) + (dst & 0x0F) + x > 9) r += 6;
    bool carry = r > 0x9F;
    if (carry) r += 0x60;
    // Z and the bits above the five condition bits are kept. Z is only cleared by a nonzero
    // result, so it can carry across a multi-byte chain.
    uint32_t f = c.s.sr & (kSrZero | 0xFFE0);
    if (carry) f |= kSrCarry | kSrExtend;
    if (r & 0x80) f |= kSrNegative;
    // V is set when the adjustment turns bit 7 from 0 to 1.
    if (~binary & r & 0x80) f |= kSrOverflow;
    if (r & 0xFF) f &= ~kSrZero;
    c.s.sr = static_cast<uint16_t>(f);
    return r & 0xFF;
}

// Example: 0x10 - 0x01 gives binary 0x0F. The low digit borrows (0 < 1), so r becomes 0x09. The
// signed check 16-1-6 = 9 is not negative, so there is no carry.
uint32_t bcd_sub(Cpu& c, uint32_t src, uint32_t dst) {
    uint32_t x = c.flag_x() ? 1 : 0;
    uint32_t binary = dst - src - x;
    uint32_t r = binary;
    bool low_borrow = (dst & 0x0F) < (src & 0x0F) + x;
    if (low_borrow) r -= 6;
    bool carry =
        static_cast<int32_t>(dst) - static_cast<int32_t>(src) - static_cast<int32_t>(x) - (low_borrow ? 6 : 0) < 0;
    // binary above 0xFF means the unsigned subtraction wrapped, so the high digit is adjusted by
    // 0x60.
    if (binary > 0xFF) r -= 0x60;
    uint32_t f = c.s.sr & (kSrZero | 0xFFE0);
    if (carry) f |= kSrCarry | kSrExtend;
    if (r & 0x80) f |= kSrNegative;
    if (binary & ~r & 0x80) f |= kSrOverflow;
    if (r & 0xFF) f &= ~kSrZero;
    c.s.sr = static_cast<uint16_t>(f);
    return r & 0xFF;
}

template <bool kSub, bool kMemory>
void bcd_pair(Cpu& c, uint32_t op) {
    uint32_t rx = (op >> 9) & 7, ry = op & 7;
    if constexpr (kMemory) {
        c.cycles += 18;
        // The source through ry is predecremented and read before the destination through rx.
        uint32_t src = Operand<kPd, 1>(c, ry).read(c);
        Operand<kPd, 1> dst(c, rx);
        // Offsets the two predecrement charges, so the memory form totals 18.
        c.cycles -= 2 * kEaTime<kPd, 1>;
        uint32_t d = dst.read(c);
        dst.write(c, kSub ? bcd_sub(c, src, d) : bcd_add(c, src, d));
    } else {
        c.cycles += 6;
        uint32_t& d = c.s.d[rx];
        uint32_t src = c.s.d[ry] & 0xFF;
        // Only the low byte of Dx is replaced.
        d = (d & ~0xFFu) | (kSub ? bcd_sub(c, src, d & 0xFF) : bcd_add(c, src, d & 0xFF));
    }
}

template <int M>
void nbcd(Cpu& c, uint32_t op) {
    c.cycles += M == kDn ? 6 : 8;
    Operand<M, 1> dst(c, op & 7);
    // NBCD is 0 - dst - X in decimal, with the same flag rules as SBCD.
    dst.write(c, bcd_sub(c, dst.read(c), 0));
}

}  // namespace

void add_bcd_ops(Table& t) {
    for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t y = 0; y < 8; ++y) {
            // ABCD is at 0xC100 and SBCD at 0x8100. Bit 3 (0x08) selects the memory form, r fills
            // bits 9-11 and y fills bits 0-2.
            t.h[0xC100 | (r << 9) | y] = &bcd_pair<false, false>;
            t.h[0xC108 | (r << 9) | y] = &bcd_pair<false, true>;
            t.h[0x8100 | (r << 9) | y] = &bcd_pair<true, false>;
            t.h[0x8108 | (r << 9) | y] = &bcd_pair<true, true>;
        }
    }
    // Covers 0x4800-0x483F, which is NBCD's byte-sized opcode range.
    for (uint32_t op = 0x4800; op < 0x4840; ++op) {
        int m = ea_mode((op >> 3) & 7, op & 7);
        if (!is_data_alterable(m)) continue;
        t.h[op] = with_mode(m, [](auto M) -> Handler {
            if constexpr (!is_data_alterable(M.value))
                return nullptr;
            else
                return &nbcd<M.value>;
        });
    }
}

}  // namespace m68k::detail
