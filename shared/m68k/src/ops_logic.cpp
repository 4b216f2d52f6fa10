// AND, OR, EOR and their immediate forms, NOT, CLR, TST, and the immediate
// operations on CCR and SR.
#include "alu.h"

namespace m68k::detail {

namespace {

template <int M, int S>
void not_(Cpu& c, uint32_t op) {
    c.cycles += kUnaryTime<M, S>;
    Operand<M, S> dst(c, op & 7);
    // The complement is masked to size, so NOT.B on 0x0F gives 0xF0.
    uint32_t r = ~dst.read(c) & kMask<S>;
    c.flags_logic<S>(r);
    dst.write(c, r);
}

template <int M, int S>
void clr(Cpu& c, uint32_t op) {
    c.cycles += kUnaryTime<M, S>;
    Operand<M, S> dst(c, op & 7);
    // The flags are set as for a zero result before the write.
    c.flags_logic<S>(0);
    dst.write(c, 0);
}

template <int M, int S>
void tst(Cpu& c, uint32_t op) {
    c.cycles += 4;
    Operand<M, S> src(c, op & 7);
    c.flags_logic<S>(src.read(c));
}

template <Alu A>
void alu_ccr(Cpu& c, uint32_t) {
    c.cycles += 20;
    // Only the low byte of the extension word takes part.
    uint32_t v = c.next_word() & 0xFF;
    // The condition codes are the low five bits of SR.
    uint32_t ccr = c.s.sr & 0x1F;
    if constexpr (A == Alu::and_)
        ccr &= v;
    else if constexpr (A == Alu::or_)
        ccr |= v;
    else
        ccr ^= v;
    c.set_ccr(ccr);
}

template <Alu A>
void alu_sr(Cpu& c, uint32_t) {
    // Changing SR needs supervisor mode; otherwise a privilege violation is raised.
    if (!c.supervisor()) return c.privilege_violation();
    c.cycles += 20;
    uint32_t v = c.next_word();
    uint32_t sr = c.s.sr;
    if constexpr (A == Alu::and_)
        sr &= v;
    else if constexpr (A == Alu::or_)
        sr |= v;
    else
        sr ^= v;
    c.set_sr(sr);
}

template <Alu A>
void add_register_forms(Table& t, uint32_t base) {
    for (uint32_t op = base; op < base + 0x1000; ++op) {
        uint32_t opmode = (op >> 6) & 7;
        int m = ea_mode((op >> 3) & 7, op & 7);
        Handler h = nullptr;
        // Opmode 0-2 (<ea>,Dn) accepts data modes, which excludes An. Opmode 4-6 (Dn,<ea>) needs a
        // memory-alterable destination, and opmode 3 and 7 are not assigned here.
        if (opmode < 3) {
            if (is_data(m)) h = ea_to_dn_handler<A>(m, opmode);
        } else if (opmode >= 4 && opmode < 7 && is_memory_alterable(m)) {
            h = dn_to_ea_handler<A>(m, opmode & 3);
        }
        if (h) t.h[op] = h;
    }
}

}  // namespace

void add_logic_ops(Table& t) {
    add_register_forms<Alu::and_>(t, 0xC000);
    add_register_forms<Alu::or_>(t, 0x8000);
    // ORI, ANDI and EORI sit at 0x0000, 0x0200 and 0x0A00.
    add_immediate_forms<Alu::or_>(t, 0x0000);
    add_immediate_forms<Alu::and_>(t, 0x0200);
    add_immediate_forms<Alu::eor>(t, 0x0A00);
    // Set after the immediate forms, so the 0x..3C (CCR) and 0x..7C (SR) entries are these
    // handlers even if add_immediate_forms filled those slots.
    t.h[0x003C] = &alu_ccr<Alu::or_>;
    t.h[0x007C] = &alu_sr<Alu::or_>;
    t.h[0x023C] = &alu_ccr<Alu::and_>;
    t.h[0x027C] = &alu_sr<Alu::and_>;
    t.h[0x0A3C] = &alu_ccr<Alu::eor>;
    t.h[0x0A7C] = &alu_sr<Alu::eor>;
    // CLR, NOT and TST take their size from bits 6-7 at 0x4200, 0x4600 and 0x4A00.
    add_sized_data_alterable(t, 0x4200, [](auto M, auto S) -> Handler { return &clr<M.value, S.value>; });
    add_sized_data_alterable(t, 0x4600, [](auto M, auto S) -> Handler { return &not_<M.value, S.value>; });
    add_sized_data_alterable(t, 0x4A00, [](auto M, auto S) -> Handler { return &tst<M.value, S.value>; });
}

}  // namespace m68k::detail
