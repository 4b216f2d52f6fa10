// Program flow: Bcc, BRA, BSR, DBcc, Scc, JMP, JSR, RTS, RTR, RTE, TRAP,
// TRAPV, NOP, STOP, RESET.
#include "cpu.h"

namespace m68k::detail {
namespace {

// Bcc, BRA (cc 0) and BSR (cc 1); a zero byte displacement means a word follows.
template <bool kWord>
void branch(Cpu& c, uint32_t op) {
    uint32_t cc = (op >> 8) & 15;
    // Displacements are added to c.pc as it stands on entry.
    uint32_t base = c.pc;
    // The word form takes its displacement from c.irc, and the byte form from the low 8 bits. Both
    // are sign-extended.
    uint32_t disp = kWord ? static_cast<uint32_t>(static_cast<int16_t>(c.irc))
                          : static_cast<uint32_t>(static_cast<int8_t>(op & 0xFF));
    // Condition code 1 is BSR, which always branches and first pushes a return address. The word
    // form skips its displacement word, so the return address is base + 2.
    if (cc == 1) {
        c.cycles += 18;
        c.push32(kWord ? base + 2 : base);
        return c.jump(base + disp);
    }
    if (c.condition(cc)) {
        c.cycles += 10;
        return c.jump(base + disp);
    }
    // When the branch is not taken, the word form consumes its displacement word so execution
    // continues after it.
    if (kWord) {
        c.cycles += 12;
        c.next_word();
    } else {
        c.cycles += 8;
    }
}

void dbcc(Cpu& c, uint32_t op) {
    // A true condition ends the loop without touching the counter and skips the displacement word.
    if (c.condition((op >> 8) & 15)) {
        c.cycles += 12;
        c.next_word();
        return;
    }
    uint32_t& d = c.s.d[op & 7];
    // Only the low 16 bits are decremented. Example: 0x00050000 becomes 0x0005FFFF, which falls
    // through.
    uint32_t count = (d - 1) & 0xFFFF;
    d = (d & 0xFFFF0000u) | count;
    if (count == 0xFFFF) {
        c.cycles += 14;
        c.next_word();
        return;
    }
    c.cycles += 10;
    uint32_t base = c.pc;
    c.jump(base + static_cast<uint32_t>(static_cast<int16_t>(c.irc)));
}

template <int M>
void scc(Cpu& c, uint32_t op) {
    // Scc stores 0xFF when the condition holds and 0x00 otherwise.
    bool t = c.condition((op >> 8) & 15);
    if constexpr (M == kDn)
        c.cycles += t ? 6 : 4;
    else
        c.cycles += 8;
    Operand<M, 1> dst(c, op & 7);
    dst.write(c, t ? 0xFF : 0);
}

// Cycles of JMP by control mode; JSR adds 8.
template <int M>
inline constexpr uint32_t kJumpTime = M == kAi                ? 8
                                      : M == kIx || M == kPcx ? 14
                                      : M == kAl              ? 12
                                                              : 10;

template <int M>
void jmp(Cpu& c, uint32_t op) {
    c.cycles += kJumpTime<M>;
    // ea_address only computes the control address, and that address becomes the new pc.
    c.jump(ea_address<M, 4>(c, op & 7));
}

template <int M>
void jsr(Cpu& c, uint32_t op) {
    c.cycles += kJumpTime<M> + 8;
    uint32_t target = ea_address<M, 4>(c, op & 7);
    // Pushes c.pc as ea_address leaves it, which is the return address.
    c.push32(c.pc);
    c.jump(target);
}

void rts(Cpu& c, uint32_t) {
    c.cycles += 16;
    c.jump(c.pop32());
}

void rtr(Cpu& c, uint32_t) {
    c.cycles += 20;
    // RTR restores only the condition codes from the first popped word, then pops the return
    // address.
    c.set_ccr(c.pop16());
    c.jump(c.pop32());
}

void rte(Cpu& c, uint32_t) {
    if (!c.supervisor()) return c.privilege_violation();
    c.cycles += 20;
    // Both values are popped before set_sr, so the frame is read from the current stack even if
    // the new SR leaves supervisor mode.
    uint32_t sr = c.pop16();
    uint32_t target = c.pop32();
    c.set_sr(sr);
    c.jump(target);
}

// The vector is kVectorTrapBase plus the 4-bit trap number in bits 0-3.
void trap(Cpu& c, uint32_t op) { c.exception(static_cast<uint8_t>(kVectorTrapBase + (op & 15)), c.pc); }

void trapv(Cpu& c, uint32_t) {
    // Traps only when V is set. Otherwise it costs 4 cycles and continues.
    if (c.s.sr & kSrOverflow) return c.exception(kVectorTrapv, c.pc);
    c.cycles += 4;
}

void nop(Cpu& c, uint32_t) { c.cycles += 4; }

void stop(Cpu& c, uint32_t) {
    if (!c.supervisor()) return c.privilege_violation();
    c.cycles += 4;
    // The whole SR is loaded from the extension word, then the stopped state is set.
    c.set_sr(c.next_word());
    c.s.stopped = 1;
}

void reset(Cpu& c, uint32_t) {
    if (!c.supervisor()) return c.privilege_violation();
    c.cycles += 132;
    // The reset callback is optional and is skipped when it isn't set.
    if (c.bus.reset) c.bus.reset(c.bus.user);
}

}  // namespace

void add_flow_ops(Table& t) {
    // 0x6000-0x6FFF: a zero low byte selects the word-displacement handler.
    for (uint32_t op = 0x6000; op < 0x7000; ++op) t.h[op] = (op & 0xFF) ? &branch<false> : &branch<true>;
    for (uint32_t op = 0x5000; op < 0x6000; ++op) {
        if (((op >> 6) & 3) != 3) continue;
        // Mode field 1 is DBcc, with the counter Dn in bits 0-2.
        if (((op >> 3) & 7) == 1) {
            t.h[op] = &dbcc;
            continue;
        }
        int m = ea_mode((op >> 3) & 7, op & 7);
        if (!is_data_alterable(m)) continue;
        t.h[op] = with_mode(m, [](auto M) -> Handler {
            if constexpr (!is_data_alterable(M.value))
                return nullptr;
            else
                return &scc<M.value>;
        });
    }
    // 0x4E80-0x4EFF: bit 6 set is JMP, clear is JSR, and only control modes are accepted.
    for (uint32_t op = 0x4E80; op < 0x4F00; ++op) {
        int m = ea_mode((op >> 3) & 7, op & 7);
        if (!is_control(m)) continue;
        bool is_jmp = op & 0x40;
        t.h[op] = with_mode(m, [&](auto M) -> Handler {
            if constexpr (!is_control(M.value))
                return nullptr;
            else
                return is_jmp ? &jmp<M.value> : &jsr<M.value>;
        });
    }
    for (uint32_t op = 0x4E40; op < 0x4E50; ++op) t.h[op] = &trap;
    t.h[0x4E70] = &reset;
    t.h[0x4E71] = &nop;
    t.h[0x4E72] = &stop;
    t.h[0x4E73] = &rte;
    t.h[0x4E75] = &rts;
    t.h[0x4E76] = &trapv;
    t.h[0x4E77] = &rtr;
}

}  // namespace m68k::detail
