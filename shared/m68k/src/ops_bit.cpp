// BTST, BCHG, BCLR, BSET with the bit number in a register or immediate.
#include "cpu.h"

namespace m68k::detail {
namespace {

enum class Bit { tst, chg, clr, set };

// Register operands use bit numbers modulo 32 (long), memory modulo 8 (byte).
template <Bit K, bool kImmediate, int M>
void bit_op(Cpu& c, uint32_t op) {
    // The bit number comes from the extension word or from the whole Dx selected by bits 9-11. It
    // is reduced below by operand kind.
    uint32_t n = kImmediate ? c.next_word() : c.s.d[(op >> 9) & 7];
    if constexpr (M == kDn) {
        // Example: bit number 33 tests bit 1 of the register.
        n &= 31;
        // The base is 6, or 8 for BCLR. The changing forms add 2 for bits 16-31, and immediate
        // forms add 4 more.
        uint32_t base = K == Bit::tst ? 6 : K == Bit::clr ? 8 : 6;
        if constexpr (K != Bit::tst) base += n >= 16 ? 2 : 0;
        c.cycles += base + (kImmediate ? 4 : 0);
        uint32_t& d = c.s.d[op & 7];
        uint32_t mask = 1u << n;
        // Z is the inverse of the bit before it is changed. No other flag is touched.
        c.s.sr = static_cast<uint16_t>((d & mask) ? c.s.sr & ~kSrZero : c.s.sr | kSrZero);
        if constexpr (K == Bit::chg)
            d ^= mask;
        else if constexpr (K == Bit::clr)
            d &= ~mask;
        else if constexpr (K == Bit::set)
            d |= mask;
    } else {
        c.cycles += (K == Bit::tst ? 4 : 8) + (kImmediate ? 4 : 0);
        if constexpr (M == kImm) c.cycles += 2;  // BTST Dn,#imm
        Operand<M, 1> dst(c, op & 7);
        uint32_t v = dst.read(c);
        // Memory operands are single bytes, so bit number 10 addresses bit 2.
        uint32_t mask = 1u << (n & 7);
        c.s.sr = static_cast<uint16_t>((v & mask) ? c.s.sr & ~kSrZero : c.s.sr | kSrZero);
        if constexpr (K == Bit::chg)
            dst.write(c, v ^ mask);
        else if constexpr (K == Bit::clr)
            dst.write(c, v & ~mask);
        else if constexpr (K == Bit::set)
            dst.write(c, v | mask);
    }
}

// Maps kind 0-3 (bits 6-7) to test, change, clear and set. Data modes that can't be written, such
// as PC-relative or immediate, get only BTST, and non-data modes get nullptr.
template <bool kImmediate>
Handler pick(uint32_t kind, int m) {
    return with_mode(m, [&](auto M) -> Handler {
        if constexpr (!is_data(M.value)) {
            return nullptr;
        } else if constexpr (!is_data_alterable(M.value)) {
            return kind == 0 ? &bit_op<Bit::tst, kImmediate, M.value> : nullptr;
        } else {
            switch (kind) {
            case 0: return &bit_op<Bit::tst, kImmediate, M.value>;
            case 1: return &bit_op<Bit::chg, kImmediate, M.value>;
            case 2: return &bit_op<Bit::clr, kImmediate, M.value>;
            default: return &bit_op<Bit::set, kImmediate, M.value>;
            }
        }
    });
}

}  // namespace

void add_bit_ops(Table& t) {
    // Visits 0x0000-0x0FFF. Bit 8 set means the bit number is in Dx, and 0x08xx means it is
    // immediate. Other entries are left alone.
    for (uint32_t op = 0x0000; op < 0x1000; ++op) {
        uint32_t kind = (op >> 6) & 3;
        int m = ea_mode((op >> 3) & 7, op & 7);
        // Negative values are invalid mode/register pairs, and An is never a bit-operation operand
        // here.
        if (m < 0 || m == kAn) continue;
        if (op & 0x100) {
            // Dynamic: BTST reads any data operand, the others need an alterable one.
            if (kind != 0 && m >= kPcd) continue;
            t.h[op] = pick<false>(kind, m);
        } else if ((op & 0xF00) == 0x800) {
            // The static form also rejects an immediate operand for every kind.
            if (m == kImm || (kind != 0 && m >= kPcd)) continue;
            t.h[op] = pick<true>(kind, m);
        }
    }
}

}  // namespace m68k::detail
