// MOVEM, MOVEP, LEA, PEA, LINK, UNLK, EXG, SWAP, EXT, CHK, TAS and the moves
// of SR, CCR and USP.
#include "cpu.h"

namespace m68k::detail {
namespace {

// Cycles of LEA by control mode; PEA adds 8.
template <int M>
inline constexpr uint32_t kLeaTime = M == kAi                            ? 4
                                     : M == kIx || M == kPcx || M == kAl ? 12
                                                                         : 8;

// Stores the control-mode address, found from the register in bits 0-2, into c.s.a at bits 9-11
// without reading memory. The cost comes from kLeaTime for the mode.
template <int M>
void lea(Cpu& c, uint32_t op) {
    c.cycles += kLeaTime<M>;
    c.s.a[(op >> 9) & 7] = ea_address<M, 4>(c, op & 7);
}

// Computes the same address as LEA but pushes it as a long through push32, costing 8 cycles more
// than LEA in the same mode.
template <int M>
void pea(Cpu& c, uint32_t op) {
    c.cycles += kLeaTime<M> + 8;
    c.push32(ea_address<M, 4>(c, op & 7));
}

// Address time of MOVEM by control mode.
template <int M>
inline constexpr uint32_t kMovemTime = M == kAi                ? 0
                                       : M == kIx || M == kPcx ? 6
                                       : M == kAl              ? 8
                                                               : 4;

// MOVEM registers to memory. With -(An) the mask runs from A7 (bit 0) down
// to D0 and the stored An is its value before the instruction.
template <int M, int S>
void movem_to_memory(Cpu& c, uint32_t op) {
    // The register mask is the first extension word, so it is consumed before ea_address reads any
    // displacement or absolute words.
    uint32_t mask = c.next_word();
    uint32_t reg = op & 7;
    if constexpr (M == kPd) {
        c.cycles += 8;
        // The predecrement is done here by hand instead of through ea_address. That lets each
        // register take its own decrement while the base is written only once, after the loop.
        uint32_t addr = c.s.a[reg];
        for (int i = 0; i < 16; ++i) {
            if (!(mask & (1u << i))) continue;
            // Bit i selects register 15 - i, so bit 0 stores c.s.a[7] at the highest address and
            // bit 15 stores c.s.d[0] at the lowest. For example, mask 0x8001 writes those two.
            uint32_t r = 15 - i;
            // Values come from the unchanged state and the base is updated only after the loop, so
            // a store of the base register writes its value from before the instruction.
            uint32_t v = r < 8 ? c.s.d[r] : c.s.a[r - 8];
            addr -= S;
            // A misaligned long store reports addr + 2, the low word, as the long -(An) case of
            // MOVE does.
            if (S == 4 && (addr & 1)) raise_fault(kFaultAddressError, addr + 2);
            c.write<S>(addr, v);
            c.cycles += S == 4 ? 8 : 4;
        }
        // With an empty mask addr never moves, so the register keeps its value.
        c.s.a[reg] = addr;
    } else {
        c.cycles += kMovemTime<M> + 8;
        // Other modes store upward from c.s.d[0] to c.s.a[7] in mask bit order, starting at the
        // address from ea_address.
        uint32_t addr = ea_address<M, S>(c, reg);
        for (int i = 0; i < 16; ++i) {
            if (!(mask & (1u << i))) continue;
            c.write<S>(addr, i < 8 ? c.s.d[i] : c.s.a[i - 8]);
            addr += S;
            c.cycles += S == 4 ? 8 : 4;
        }
    }
}

// MOVEM memory to registers; words are sign-extended. The 68000 reads one
// word past the last register.
template <int M, int S>
void movem_to_registers(Cpu& c, uint32_t op) {
    // The mask is read before ea_address so that later extension words are taken in order.
    uint32_t mask = c.next_word();
    uint32_t reg = op & 7;
    uint32_t addr;
    if constexpr (M == kPi) {
        c.cycles += 12;
        // Postincrement reads the base directly and writes the final address back at the end,
        // rather than letting ea_address step it once.
        addr = c.s.a[reg];
    } else {
        c.cycles += kMovemTime<M> + 12;
        addr = ea_address<M, S>(c, reg);
    }
    for (int i = 0; i < 16; ++i) {
        if (!(mask & (1u << i))) continue;
        // Word loads are sign-extended to all 32 bits, so a word MOVEM replaces whole registers.
        // For example, 0x8000 becomes 0xFFFF8000.
        uint32_t v = static_cast<uint32_t>(sign_extend<S>(c.read<S>(addr)));
        if (i < 8)
            c.s.d[i] = v;
        else
            c.s.a[i - 8] = v;
        addr += S;
        c.cycles += S == 4 ? 8 : 4;
    }
    // The read of the word after the last register is made only for its bus access; its value is
    // discarded.
    c.read16(addr);
    // This runs after the loop, so if the base register is also in the mask, the loaded value is
    // overwritten by the final address.
    if constexpr (M == kPi) c.s.a[reg] = addr;
}

// MOVEP: bytes at every other address, high byte first.
template <bool kToMemory, int S>
void movep(Cpu& c, uint32_t op) {
    c.cycles += S == 4 ? 24 : 16;
    // The base plus the sign-extended displacement: base 0x1000 with 0xFFFE gives 0x0FFE.
    uint32_t addr = c.s.a[op & 7] + static_cast<uint32_t>(static_cast<int16_t>(c.next_word()));
    uint32_t& d = c.s.d[(op >> 9) & 7];
    if constexpr (kToMemory) {
        // Writes bytes to addr, addr+2 and so on, most significant first. A long uses shifts 24,
        // 16, 8 and 0.
        for (int shift = S * 8 - 8; shift >= 0; shift -= 8, addr += 2) c.write8(addr, d >> shift);
    } else {
        uint32_t v = 0;
        for (int i = 0; i < S; ++i, addr += 2) v = (v << 8) | c.read8(addr);
        // Bytes are assembled high first; for example, 0x12 then 0x34 gives 0x1234. A word load
        // replaces only the low 16 bits of the register.
        d = S == 4 ? v : (d & 0xFFFF0000u) | v;
    }
}

void link(Cpu& c, uint32_t op) {
    c.cycles += 16;
    uint32_t reg = op & 7;
    // The old value is written below the current stack pointer before any register changes.
    uint32_t sp = c.s.a[7] - 4;
    c.write32(sp, c.s.a[reg]);  // LINK A7 stores A7 as it was
    c.s.a[reg] = sp;
    // The signed displacement moves the stack pointer from the new frame; 0xFFF8 reserves 8 bytes.
    // For reg 7 this overwrites the frame value set just above.
    c.s.a[7] = sp + static_cast<uint32_t>(static_cast<int16_t>(c.next_word()));
}

void unlk(Cpu& c, uint32_t op) {
    c.cycles += 12;
    uint32_t reg = op & 7;
    // Pops through the frame register: the stack pointer becomes frame + 4 before the register is
    // reloaded. For reg 7 the popped value therefore wins.
    uint32_t sp = c.s.a[reg];
    uint32_t v = c.read32(sp);
    c.s.a[7] = sp + 4;
    c.s.a[reg] = v;
}

// EXG Dx,Dy (kXAddress false, kYAddress false), Ax,Ay (true, true), Dx,Ay (false, true).
template <bool kXAddress, bool kYAddress>
void exg(Cpu& c, uint32_t op) {
    c.cycles += 6;
    uint32_t& x = kXAddress ? c.s.a[(op >> 9) & 7] : c.s.d[(op >> 9) & 7];
    // Both references are bound before the swap, so exchanging a register with itself leaves it
    // unchanged.
    uint32_t& y = kYAddress ? c.s.a[op & 7] : c.s.d[op & 7];
    uint32_t t = x;
    x = y;
    y = t;
}

void swap(Cpu& c, uint32_t op) {
    c.cycles += 4;
    uint32_t& d = c.s.d[op & 7];
    // Exchanges the halves, so 0x12345678 becomes 0x56781234; the flags come from the full 32
    // bits.
    d = (d >> 16) | (d << 16);
    c.flags_logic<4>(d);
}

template <int S>
void ext(Cpu& c, uint32_t op) {
    c.cycles += 4;
    uint32_t& d = c.s.d[op & 7];
    if constexpr (S == 2) {
        // ext<2> extends the low byte into the low word and leaves bits 16-31 alone, so byte 0x80
        // becomes 0xFF80. ext<4> extends the low word to 32 bits.
        d = (d & 0xFFFF0000u) | (static_cast<uint32_t>(static_cast<int8_t>(d)) & 0xFFFF);
        c.flags_logic<2>(d);
    } else {
        d = static_cast<uint32_t>(static_cast<int16_t>(d));
        c.flags_logic<4>(d);
    }
}

// CHK: traps when Dn < 0 or Dn > bound. Z, V and C as the 68000 leaves them.
// The trap costs 38 cycles plus the operand when Dn > bound or the 16-bit
// difference bound - Dn comes out negative, else 40.
template <int M>
void chk(Cpu& c, uint32_t op) {
    c.cycles += 10;
    Operand<M, 2> src(c, op & 7);
    int32_t bound = static_cast<int16_t>(src.read(c));
    int32_t v = static_cast<int16_t>(c.s.d[(op >> 9) & 7]);
    // Keeps bits 5-15 and X and clears the other condition bits, then sets Z and N from Dn alone,
    // whether or not the trap is taken.
    uint32_t f = c.s.sr & (0xFFE0 | kSrExtend);
    if (v == 0) f |= kSrZero;
    if (v < 0) f |= kSrNegative;
    c.s.sr = static_cast<uint16_t>(f);
    if (v > bound || v < 0) {
        // Takes back 6 or 4 of the 10 already charged, before the 34 that exception adds. For
        // example, bound 100 and Dn -5 gives 100 - (-5) = 105, which is not negative, so 4 is
        // taken back.
        c.cycles -= (v > bound || static_cast<int16_t>(bound - v) < 0) ? 6 : 4;
        c.exception(kVectorChk, c.pc);
    }
}

template <int M>
void tas(Cpu& c, uint32_t op) {
    c.cycles += M == kDn ? 4 : 10;
    Operand<M, 1> dst(c, op & 7);
    // Flags come from the byte before bit 7 is set. For example, 0x00 sets Z and stores 0x80.
    uint32_t v = dst.read(c);
    c.flags_logic<1>(v);
    dst.write(c, v | 0x80);
}

template <int M>
void move_from_sr(Cpu& c, uint32_t op) {
    c.cycles += M == kDn ? 6 : 8;
    Operand<M, 2> dst(c, op & 7);
    // The full 16-bit sr is stored; this handler makes no privilege check.
    dst.write(c, c.s.sr);
}

// MOVE to SR (privileged) and MOVE to CCR.
template <int M, bool kWholeSr>
void move_to_sr(Cpu& c, uint32_t op) {
    // The check returns before the operand is built, so a refused MOVE to SR consumes no extension
    // word and charges no cycles here.
    if (kWholeSr && !c.supervisor()) return c.privilege_violation();
    c.cycles += 12;
    Operand<M, 2> src(c, op & 7);
    uint32_t v = src.read(c);
    if (kWholeSr)
        c.set_sr(v);
    else
        c.set_ccr(v);
}

template <bool kToUsp>
void move_usp(Cpu& c, uint32_t op) {
    // As with MOVE to SR, the privilege check comes before any cycles or register change.
    if (!c.supervisor()) return c.privilege_violation();
    c.cycles += 4;
    if (kToUsp)
        c.s.usp = c.s.a[op & 7];
    else
        c.s.a[op & 7] = c.s.usp;
}

}  // namespace

// Visits every opcode 0x4000-0x4FFF and installs handlers only for legal modes; unmatched opcodes
// keep what the table already held. LEA and CHK are matched on bits 6-8 first, so the later masks
// only see the remaining patterns.
void add_misc_ops(Table& t) {
    for (uint32_t op = 0x4000; op < 0x5000; ++op) {
        int m = ea_mode((op >> 3) & 7, op & 7);
        Handler h = nullptr;
        if ((op & 0x1C0) == 0x1C0) {  // LEA
            if (is_control(m))
                h = with_mode(m, [](auto M) -> Handler {
                    if constexpr (!is_control(M.value))
                        return nullptr;
                    else
                        return &lea<M.value>;
                });
        } else if ((op & 0x1C0) == 0x180) {  // CHK.W
            if (is_data(m))
                h = with_mode(m, [](auto M) -> Handler {
                    if constexpr (!is_data(M.value))
                        return nullptr;
                    else
                        return &chk<M.value>;
                });
        } else if ((op & 0xFC0) == 0x840) {  // PEA (mode 0 is SWAP)
            if (m == kDn)
                h = &swap;
            else if (is_control(m))
                h = with_mode(m, [](auto M) -> Handler {
                    if constexpr (!is_control(M.value))
                        return nullptr;
                    else
                        return &pea<M.value>;
                });
        } else if ((op & 0xB80) == 0x880) {  // MOVEM (mode 0 of the store form is EXT)
            // Bit 10 selects memory to registers and bit 6 selects long.
            bool to_regs = op & 0x400;
            bool is_long = op & 0x40;
            if (!to_regs && m == kDn) {
                h = is_long ? &ext<4> : &ext<2>;
            } else if (to_regs ? (is_control(m) || m == kPi) : (m == kPd || (is_control(m) && m < kPcd))) {
                h = with_mode(m, [&](auto M) -> Handler {
                    constexpr int mm = M.value;
                    if constexpr (mm < kAi || mm == kImm) {
                        return nullptr;
                    } else if (to_regs) {
                        if constexpr (mm == kPd)
                            return nullptr;
                        else
                            return is_long ? &movem_to_registers<mm, 4> : &movem_to_registers<mm, 2>;
                    } else {
                        if constexpr (mm == kPi || mm >= kPcd)
                            return nullptr;
                        else
                            return is_long ? &movem_to_memory<mm, 4> : &movem_to_memory<mm, 2>;
                    }
                });
            }
        } else if ((op & 0xFC0) == 0xAC0 && op != 0x4AFC) {  // TAS
            if (is_data_alterable(m))
                h = with_mode(m, [](auto M) -> Handler {
                    if constexpr (!is_data_alterable(M.value))
                        return nullptr;
                    else
                        return &tas<M.value>;
                });
        } else if ((op & 0xFC0) == 0x0C0) {  // MOVE from SR
            if (is_data_alterable(m))
                h = with_mode(m, [](auto M) -> Handler {
                    if constexpr (!is_data_alterable(M.value))
                        return nullptr;
                    else
                        return &move_from_sr<M.value>;
                });
        } else if ((op & 0xFC0) == 0x4C0 || (op & 0xFC0) == 0x6C0) {  // MOVE to CCR, MOVE to SR
            // Bit 9 separates MOVE to SR (0x46C0 pattern) from MOVE to CCR (0x44C0).
            bool whole = (op & 0xFC0) == 0x6C0;
            if (is_data(m))
                h = with_mode(m, [&](auto M) -> Handler {
                    if constexpr (!is_data(M.value))
                        return nullptr;
                    else
                        return whole ? &move_to_sr<M.value, true> : &move_to_sr<M.value, false>;
                });
        } else if ((op & 0xFF8) == 0xE50) {
            // For LINK, UNLK and both MOVE USP forms, bits 0-2 pick the register.
            h = &link;
        } else if ((op & 0xFF8) == 0xE58) {
            h = &unlk;
        } else if ((op & 0xFF8) == 0xE60) {
            h = &move_usp<true>;
        } else if ((op & 0xFF8) == 0xE68) {
            h = &move_usp<false>;
        }
        if (h) t.h[op] = h;
    }
    for (uint32_t op = 0x0108; op < 0x1000; ++op) {
        // MOVEP needs bit 8 set and bits 3-5 equal to 001. Bits 6-7 give direction and size:
        // 0x0108 reads a word and 0x01C8 stores a long.
        if ((op & 0x138) != 0x108) continue;
        switch ((op >> 6) & 3) {
        case 0: t.h[op] = &movep<false, 2>; break;
        case 1: t.h[op] = &movep<false, 4>; break;
        case 2: t.h[op] = &movep<true, 2>; break;
        default: t.h[op] = &movep<true, 4>; break;
        }
    }
    for (uint32_t x = 0; x < 8; ++x) {
        for (uint32_t y = 0; y < 8; ++y) {
            // The three EXG forms differ only in bits 3-7. x fills bits 9-11 and y bits 0-2,
            // giving 64 opcodes for each form.
            t.h[0xC140 | (x << 9) | y] = &exg<false, false>;
            t.h[0xC148 | (x << 9) | y] = &exg<true, true>;
            t.h[0xC188 | (x << 9) | y] = &exg<false, true>;
        }
    }
}

}  // namespace m68k::detail
