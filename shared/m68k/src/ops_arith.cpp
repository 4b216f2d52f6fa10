// ADD, SUB, CMP and their address, immediate, quick and extended forms; CMPM,
// NEG and NEGX.
#include "alu.h"

namespace m68k::detail {
namespace {

// ADDA, SUBA, CMPA: the source is sign-extended to 32 bits; no flags but CMPA's.
template <Alu A, int M, int S>
void alu_address(Cpu& c, uint32_t op) {
    // The base cost is 6 for CMPA, 8 for word ADDA/SUBA, and for the long forms 8 with a Dn, An or
    // immediate source and 6 otherwise.
    if constexpr (A == Alu::cmp)
        c.cycles += 6;
    else if constexpr (S == 2)
        c.cycles += 8;
    else
        c.cycles += (M == kDn || M == kAn || M == kImm) ? 8 : 6;
    Operand<M, S> src(c, op & 7);
    // A word source is sign-extended before the 32-bit operation, so ADDA.W with 0xFFFE subtracts
    // 2 from the whole address register.
    uint32_t v = static_cast<uint32_t>(sign_extend<S>(src.read(c)));
    // The destination An comes from bits 9-11 and is changed in place. ADDA and SUBA leave the
    // status register untouched.
    uint32_t& a = c.s.a[(op >> 9) & 7];
    if constexpr (A == Alu::add)
        a += v;
    else if constexpr (A == Alu::sub)
        a -= v;
    else
        alu<Alu::cmp, 4>(c, v, a);
}

// ADDQ, SUBQ: data 1-8. To An the whole register changes and no flag.
template <Alu A, int M, int S>
void alu_quick(Cpu& c, uint32_t op) {
    // Bits 9-11 hold the quick data, and 0 stands for 8. For example, 0x5048 has bits 9-11 = 0 and
    // so adds 8.
    uint32_t q = (op >> 9) & 7;
    if (q == 0) q = 8;
    // For An the size parameter is ignored and all 32 bits change. ADDQ.W #1 on an An holding
    // 0x0000FFFF gives 0x00010000.
    if constexpr (M == kAn) {
        c.cycles += 8;
        if constexpr (A == Alu::add)
            c.s.a[op & 7] += q;
        else
            c.s.a[op & 7] -= q;
    } else {
        if constexpr (M == kDn)
            c.cycles += S == 4 ? 8 : 4;
        else
            c.cycles += S == 4 ? 12 : 8;
        Operand<M, S> dst(c, op & 7);
        uint32_t v = dst.read(c);
        // alu computes the sized result and its flags from the quick value and the destination,
        // and the result is written back through the same operand.
        dst.write(c, alu<A, S>(c, q, v));
    }
}

// ADDX, SUBX: Dy,Dx or -(Ay),-(Ax); Z is only ever cleared.
template <bool kSub, bool kMemory, int S>
void alu_extended(Cpu& c, uint32_t op) {
    // rx (bits 9-11) is the destination register and ry (bits 0-2) is the source register.
    uint32_t rx = (op >> 9) & 7, ry = op & 7;
    uint32_t src, dst;
    uint32_t dst_addr = 0;
    if constexpr (kMemory) {
        c.cycles += S == 4 ? 30 : 18;
        // Long operands are read (and written) low word first on the 68000, so
        // a misaligned one is reported at its low word.
        Operand<kPd, S> s_op(c, ry);
        if (S == 4 && (s_op.addr & 1)) raise_fault(kFaultAddressError, s_op.addr + 2);
        src = s_op.read(c);
        Operand<kPd, S> d(c, rx);
        if (S == 4 && (d.addr & 1)) raise_fault(kFaultAddressError, d.addr + 2);
        // Takes back the predecrement charge counted for s_op and d, leaving the fixed 18 or 30.
        c.cycles -= 2 * kEaTime<kPd, S>;
        // The address is kept so the result can go back to the decremented destination after the
        // flags are computed.
        dst_addr = d.addr;
        dst = d.read(c);
    } else {
        c.cycles += S == 4 ? 8 : 4;
        // Register operands are masked to size, so a byte form sees only bits 0-7.
        src = c.s.d[ry] & kMask<S>;
        dst = c.s.d[rx] & kMask<S>;
    }
    // X is the carry or borrow input.
    uint32_t x = c.flag_x() ? 1 : 0;
    uint32_t r;
    if constexpr (kSub) {
        // Byte example: dst 0x00, src 0x01, X 1 gives (0-1-1)&0xFF = 0xFE.
        r = (dst - src - x) & kMask<S>;
        c.flags_subx<S>(src, dst, r);
    } else {
        r = (dst + src + x) & kMask<S>;
        c.flags_addx<S>(src, dst, r);
    }
    // The register form replaces only the sized low part. D0 0x12345678 with byte result 0xAA
    // becomes 0x123456AA.
    if constexpr (kMemory)
        c.write<S>(dst_addr, r);
    else
        c.s.d[rx] = (c.s.d[rx] & ~kMask<S>) | r;
}

// CMPM (Ay)+,(Ax)+ reads the source through ry first, then the destination through rx, and sets
// only the flags.
template <int S>
void cmpm(Cpu& c, uint32_t op) {
    c.cycles += S == 4 ? 20 : 12;
    uint32_t src = Operand<kPi, S>(c, op & 7).read(c);
    // Each subtraction offsets one postincrement charge, so the total stays at 12 or 20.
    c.cycles -= kEaTime<kPi, S>;
    uint32_t dst = Operand<kPi, S>(c, (op >> 9) & 7).read(c);
    c.cycles -= kEaTime<kPi, S>;
    alu<Alu::cmp, S>(c, src, dst);
}

// NEG computes 0 - v and NEGX computes 0 - v - X. Example: NEG.B on 0x01 gives 0xFF.
template <bool kWithX, int M, int S>
void neg(Cpu& c, uint32_t op) {
    c.cycles += kUnaryTime<M, S>;
    Operand<M, S> dst(c, op & 7);
    uint32_t v = dst.read(c);
    uint32_t r;
    if constexpr (kWithX) {
        r = (0 - v - (c.flag_x() ? 1 : 0)) & kMask<S>;
        c.flags_subx<S>(v, 0, r);
    } else {
        r = (0 - v) & kMask<S>;
        c.flags_sub<S>(v, 0, r);
    }
    dst.write(c, r);
}

template <Alu A>
void add_register_forms(Table& t, uint32_t base) {
    // Every opcode of the line is visited, for example 0xD000-0xDFFF for ADD. Entries that get no
    // handler keep what the table already held.
    for (uint32_t op = base; op < base + 0x1000; ++op) {
        // Opmode is in bits 6-8: 3 and 7 are the An-destination word and long forms, 0-2 are
        // <ea>,Dn sizes, and 4-6 are Dn,<ea> or the X forms.
        uint32_t opmode = (op >> 6) & 7;
        int m = ea_mode((op >> 3) & 7, op & 7);
        Handler h = nullptr;
        if (opmode == 3 || opmode == 7) {
            if (is_any(m))
                h = with_mode(m, [&](auto M) -> Handler {
                    return opmode == 3 ? &alu_address<A, M.value, 2> : &alu_address<A, M.value, 4>;
                });
        } else if (opmode < 3) {
            // Byte size with an An source is excluded.
            if (is_any(m) && !(opmode == 0 && m == kAn)) h = ea_to_dn_handler<A>(m, opmode);
        } else if (A == Alu::cmp) {
            if (m == kAn) {
                h = with_size(opmode & 3, [&](auto S) -> Handler { return &cmpm<S.value>; });
            } else if (is_data_alterable(m)) {
                h = dn_to_ea_handler<Alu::eor>(m, opmode & 3);
            }
        } else if (m == kDn || m == kAn) {
            constexpr bool kSub = A == Alu::sub;
            h = with_size(opmode & 3, [&](auto S) -> Handler {
                return m == kDn ? &alu_extended<kSub, false, S.value> : &alu_extended<kSub, true, S.value>;
            });
        } else if (is_memory_alterable(m)) {
            h = dn_to_ea_handler<A>(m, opmode & 3);
        }
        if (h) t.h[op] = h;
    }
}

}  // namespace

void add_arith_ops(Table& t) {
    add_register_forms<Alu::add>(t, 0xD000);
    add_register_forms<Alu::sub>(t, 0x9000);
    add_register_forms<Alu::cmp>(t, 0xB000);
    // SUBI, ADDI and CMPI sit at 0x0400, 0x0600 and 0x0C00.
    add_immediate_forms<Alu::sub>(t, 0x0400);
    add_immediate_forms<Alu::add>(t, 0x0600);
    add_immediate_forms<Alu::cmp>(t, 0x0C00);
    for (uint32_t op = 0x5000; op < 0x6000; ++op) {
        uint32_t size = (op >> 6) & 3;
        int m = ea_mode((op >> 3) & 7, op & 7);
        // An is allowed only for word and long quick forms.
        if (size == 3 || !(is_data_alterable(m) || (m == kAn && size != 0))) continue;
        // Bit 8 selects SUBQ.
        bool sub = op & 0x100;
        t.h[op] = with_mode(m, [&](auto M) {
            return with_size(size, [&](auto S) -> Handler {
                // with_mode instantiates this lambda for every mode, so the modes from kPcd up
                // return nullptr and no alu_quick is built for them.
                if constexpr (M.value >= kPcd)
                    return nullptr;
                else
                    return sub ? &alu_quick<Alu::sub, M.value, S.value> : &alu_quick<Alu::add, M.value, S.value>;
            });
        });
    }
    // NEGX is at 0x4000 and NEG at 0x4400.
    add_sized_data_alterable(t, 0x4000, [](auto M, auto S) -> Handler { return &neg<true, M.value, S.value>; });
    add_sized_data_alterable(t, 0x4400, [](auto M, auto S) -> Handler { return &neg<false, M.value, S.value>; });
}

}  // namespace m68k::detail
