// Two-operand arithmetic and logic with their flags, shared by the ALU
// instruction forms (register, memory, immediate and quick).
#pragma once

#include "cpu.h"

namespace m68k::detail {

enum class Alu { add, sub, cmp, and_, or_, eor };

// Computes dst OP src at size S, sets the flags and returns the result.
template <Alu A, int S>
inline uint32_t alu(Cpu& c, uint32_t src, uint32_t dst) {
    uint32_t r;
    if constexpr (A == Alu::add) {
        r = (dst + src) & kMask<S>;
        c.flags_add<S>(src, dst, r);
    } else if constexpr (A == Alu::sub) {
        r = (dst - src) & kMask<S>;
        c.flags_sub<S>(src, dst, r);
    } else if constexpr (A == Alu::cmp) {
        r = (dst - src) & kMask<S>;
        c.flags_cmp<S>(src, dst, r);
    } else {
        if constexpr (A == Alu::and_)
            r = dst & src;
        else if constexpr (A == Alu::or_)
            r = dst | src;
        else
            r = dst ^ src;
        r &= kMask<S>;
        c.flags_logic<S>(r);
    }
    return r;
}

// Cycles of the one-operand read-modify-write forms (NOT, CLR, NEG, NEGX),
// before the operand's own address time.
template <int M, int S>
inline constexpr uint32_t kUnaryTime = M == kDn ? (S == 4 ? 6 : 4) : (S == 4 ? 12 : 8);

// <ea>,Dn form: 4 cycles, longs 6 (8 from a register or an immediate; compares stay at 6).
template <Alu A, int M, int S>
void alu_ea_to_dn(Cpu& c, uint32_t op) {
    if constexpr (S == 4)
        c.cycles += (A != Alu::cmp && (M == kDn || M == kAn || M == kImm)) ? 8 : 6;
    else
        c.cycles += 4;
    Operand<M, S> src(c, op & 7);
    uint32_t v = src.read(c);
    uint32_t& d = c.s.d[(op >> 9) & 7];
    uint32_t r = alu<A, S>(c, v, d & kMask<S>);
    if constexpr (A != Alu::cmp) d = (d & ~kMask<S>) | r;
}

// Dn,<ea> form (memory destinations; EOR also to Dn).
template <Alu A, int M, int S>
void alu_dn_to_ea(Cpu& c, uint32_t op) {
    if constexpr (M == kDn)
        c.cycles += S == 4 ? 8 : 4;
    else
        c.cycles += S == 4 ? 12 : 8;
    Operand<M, S> dst(c, op & 7);
    uint32_t v = dst.read(c);
    dst.write(c, alu<A, S>(c, c.s.d[(op >> 9) & 7] & kMask<S>, v));
}

// #imm,<ea> form (ADDI, SUBI, CMPI, ANDI, ORI, EORI).
template <Alu A, int M, int S>
void alu_imm_to_ea(Cpu& c, uint32_t op) {
    if constexpr (M == kDn) {
        if constexpr (S == 4)
            c.cycles += A == Alu::cmp ? 6 : 8;
        else
            c.cycles += 4;
    } else if constexpr (A == Alu::cmp) {
        c.cycles += 4;
    } else {
        c.cycles += S == 4 ? 12 : 8;
    }
    Operand<kImm, S> src(c, 0);
    Operand<M, S> dst(c, op & 7);
    uint32_t v = dst.read(c);
    uint32_t r = alu<A, S>(c, src.imm, v);
    if constexpr (A != Alu::cmp) dst.write(c, r);
}

// Table helpers shared by the arithmetic and logic groups.
template <Alu A>
Handler ea_to_dn_handler(int m, uint32_t size_field) {
    return with_mode(m, [&](auto M) {
        return with_size(size_field, [&](auto S) -> Handler { return &alu_ea_to_dn<A, M.value, S.value>; });
    });
}

template <Alu A>
Handler dn_to_ea_handler(int m, uint32_t size_field) {
    return with_mode(m, [&](auto M) {
        return with_size(size_field, [&](auto S) -> Handler {
            if constexpr (!is_data_alterable(M.value))
                return nullptr;
            else
                return &alu_dn_to_ea<A, M.value, S.value>;
        });
    });
}

template <Alu A>
void add_immediate_forms(Table& t, uint32_t base) {
    add_sized_data_alterable(t, base, [](auto M, auto S) -> Handler { return &alu_imm_to_ea<A, M.value, S.value>; });
}

}  // namespace m68k::detail
