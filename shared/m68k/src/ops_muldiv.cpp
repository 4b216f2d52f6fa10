// MULU, MULS, DIVU, DIVS with the 68000's data-dependent timing and its flags
// on overflow.
#include "cpu.h"

namespace m68k::detail {
namespace {

template <bool kSigned, int M>
void mul(Cpu& c, uint32_t op) {
    Operand<M, 2> src(c, op & 7);
    uint32_t s = src.read(c);
    uint32_t& d = c.s.d[(op >> 9) & 7];
    uint32_t r;
    uint32_t ones;
    if constexpr (kSigned) {
        // Both 16-bit halves are signed and the 32-bit product replaces the whole register.
        r = static_cast<uint32_t>(static_cast<int16_t>(s) * static_cast<int16_t>(d));
        // One extra step for every change between adjacent bits of the source
        // with a zero appended below it.
        ones = static_cast<uint32_t>(__builtin_popcount(((s << 1) ^ s) & 0xFFFF));
    } else {
        r = s * (d & 0xFFFF);
        // Unsigned timing adds 2 cycles per set source bit, so source 0x00FF costs 38 + 16.
        ones = static_cast<uint32_t>(__builtin_popcount(s));
    }
    c.cycles += 38 + 2 * ones;
    d = r;
    c.flags_logic<4>(r);
}

// Cycles of DIVU without overflow or zero divisor, from the 68000's
// shift-and-subtract loop.
uint32_t divu_cycles(uint32_t dividend, uint32_t divisor) {
    // Counts in half units, doubled at the end. Each of the 15 steps whose shifted-out bit is
    // clear adds 2, less 1 when the dividend still reaches the shifted divisor.
    uint32_t cycles = 38;
    uint32_t hdivisor = divisor << 16;
    for (int i = 0; i < 15; ++i) {
        bool msb = dividend & 0x80000000u;
        dividend <<= 1;
        if (msb) {
            dividend -= hdivisor;
        } else {
            cycles += 2;
            if (dividend >= hdivisor) {
                dividend -= hdivisor;
                cycles -= 1;
            }
        }
    }
    return cycles * 2;
}

uint32_t divs_cycles(int32_t dividend, int16_t divisor) {
    uint32_t cycles = 6;
    if (dividend < 0) cycles += 1;
    // Magnitudes are taken in unsigned arithmetic, so negating the most negative dividend is well
    // defined.
    uint32_t adividend = dividend < 0 ? 0u - static_cast<uint32_t>(dividend) : static_cast<uint32_t>(dividend);
    uint32_t adivisor = divisor < 0 ? static_cast<uint32_t>(-divisor) : static_cast<uint32_t>(divisor);
    // A quotient too large for 16 bits ends early. For example, 0x10000 / 1 gives (6 + 2) * 2 =
    // 16, or 18 for a negative dividend.
    if ((adividend >> 16) >= adivisor) return (cycles + 2) * 2;
    cycles += 55;
    if (divisor >= 0) {
        if (dividend >= 0)
            cycles -= 1;
        else
            cycles += 1;
    }
    uint32_t quotient = adividend / adivisor;
    for (int i = 0; i < 15; ++i) {
        // Each clear bit among the quotient's top 15 bits adds one half unit.
        if (!(quotient & 0x8000)) cycles += 1;
        quotient <<= 1;
    }
    return cycles * 2;
}

template <bool kSigned, int M>
void div(Cpu& c, uint32_t op) {
    Operand<M, 2> src(c, op & 7);
    uint32_t s = src.read(c);
    uint32_t& d = c.s.d[(op >> 9) & 7];
    uint16_t keep = c.s.sr & (0xFFE0 | kSrExtend);
    // A zero divisor clears N, Z, V and C, keeps X, leaves the register unchanged and enters the
    // zero-divide exception.
    if (s == 0) {
        c.cycles += 4;
        c.s.sr = keep;
        return c.exception(kVectorZeroDivide, c.pc);
    }
    if constexpr (kSigned) {
        int32_t dividend = static_cast<int32_t>(d);
        int16_t divisor = static_cast<int16_t>(s);
        c.cycles += divs_cycles(dividend, divisor);
        int64_t q = static_cast<int64_t>(dividend) / divisor;
        int64_t rem = static_cast<int64_t>(dividend) % divisor;
        // On overflow the register is left unchanged and V and N are set; 0x10000 / 1 gives 65536,
        // which exceeds 32767.
        if (q < -32768 || q > 32767) {
            c.s.sr = static_cast<uint16_t>(keep | kSrOverflow | kSrNegative);
            return;
        }
        uint32_t qw = static_cast<uint32_t>(q) & 0xFFFF;
        // The remainder takes the dividend's sign, because C++ division truncates toward zero. For
        // example, -7 / 2 gives 0xFFFFFFFD: remainder 0xFFFF and quotient 0xFFFD.
        d = (static_cast<uint32_t>(rem) << 16) | qw;
        c.s.sr = static_cast<uint16_t>(keep | ((qw & 0x8000) ? kSrNegative : 0) | (qw == 0 ? kSrZero : 0));
    } else {
        // If the dividend's upper word reaches the divisor, the quotient must exceed 0xFFFF, so
        // only 10 cycles are charged before the overflow exit.
        c.cycles += ((d >> 16) >= s) ? 10 : divu_cycles(d, s);
        uint32_t q = d / s;
        if (q > 0xFFFF) {
            c.s.sr = static_cast<uint16_t>(keep | kSrOverflow | kSrNegative);
            return;
        }
        uint32_t rem = d % s;
        d = (rem << 16) | q;
        c.s.sr = static_cast<uint16_t>(keep | ((q & 0x8000) ? kSrNegative : 0) | (q == 0 ? kSrZero : 0));
    }
}

}  // namespace

void add_muldiv_ops(Table& t) {
    // Keeps only top nibbles 8 (divide) and C (multiply) with bits 6-7 both set; bit 8 selects the
    // signed form.
    for (uint32_t op = 0x8000; op < 0xD000; ++op) {
        uint32_t top = op >> 12;
        if ((top != 0x8 && top != 0xC) || ((op >> 6) & 3) != 3) continue;
        int m = ea_mode((op >> 3) & 7, op & 7);
        if (!is_data(m)) continue;
        bool is_signed = op & 0x100;
        bool is_mul = top == 0xC;
        t.h[op] = with_mode(m, [&](auto M) -> Handler {
            if constexpr (!is_data(M.value))
                return nullptr;
            else if (is_mul)
                return is_signed ? &mul<true, M.value> : &mul<false, M.value>;
            else
                return is_signed ? &div<true, M.value> : &div<false, M.value>;
        });
    }
}

}  // namespace m68k::detail
