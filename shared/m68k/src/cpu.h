// Internal execution context of one step, memory access, effective addresses
// and flag helpers shared by the instruction groups.
#pragma once

#include <cstdint>
#include <type_traits>

#include "m68k/core.h"

namespace m68k::detail {

// Thrown by a failing memory access; step() turns it into a fault result.
struct Fault {
    uint32_t code;
    uint32_t address;
};

// Out of line so that the memory helpers stay small enough to inline.
[[noreturn, gnu::noinline, gnu::cold]] void raise_fault(uint32_t code, uint32_t address);

#define M68K_INLINE [[gnu::always_inline]] inline

struct Cpu;
using Handler = void (*)(Cpu&, uint32_t opcode);

// Size helpers: S is the operand size in bytes (1, 2 or 4).
template <int S>
inline constexpr uint32_t kMask = S == 1   ? 0xFFu
                                  : S == 2 ? 0xFFFFu
                                           : 0xFFFFFFFFu;
template <int S>
inline constexpr uint32_t kMsb = S == 1   ? 0x80u
                                 : S == 2 ? 0x8000u
                                          : 0x80000000u;

template <int S>
inline int32_t sign_extend(uint32_t v) {
    if constexpr (S == 1)
        return static_cast<int8_t>(v);
    else if constexpr (S == 2)
        return static_cast<int16_t>(v);
    else
        return static_cast<int32_t>(v);
}

// Condition cc (0-15) by NZVC: index (cc << 4) | (sr & 15).
inline constexpr auto kConditions = [] {
    struct Table {
        bool v[256];
        constexpr bool operator[](uint32_t i) const { return v[i]; }
    } t{};
    for (uint32_t cc = 0; cc < 16; ++cc) {
        for (uint32_t f = 0; f < 16; ++f) {
            bool c = f & 1, v = f & 2, z = f & 4, n = f & 8;
            bool r = false;
            switch (cc) {
            case 0: r = true; break;
            case 1: r = false; break;
            case 2: r = !c && !z; break;
            case 3: r = c || z; break;
            case 4: r = !c; break;
            case 5: r = c; break;
            case 6: r = !z; break;
            case 7: r = z; break;
            case 8: r = !v; break;
            case 9: r = v; break;
            case 10: r = !n; break;
            case 11: r = n; break;
            case 12: r = n == v; break;
            case 13: r = n != v; break;
            case 14: r = !z && n == v; break;
            default: r = z || n != v; break;
            }
            t.v[(cc << 4) | f] = r;
        }
    }
    return t;
}();

// The running context: the caller's state plus the instruction-stream
// position. Between instructions, ir is the next opcode and irc the word
// after it, fetched from pc.
struct Cpu {
    State& s;
    const Bus& bus;
    uint32_t pc = 0;        // address of the word held in irc
    uint32_t instr_pc = 0;  // address of the current instruction
    uint32_t cycles = 0;    // of the current instruction
    uint16_t ir = 0;        // the current (between instructions: the next) opcode
    uint16_t irc = 0;       // the next word of the instruction stream
    uint8_t vector = 0;     // exception entered by the current instruction
    bool recheck = true;    // the mask or stopped may have changed: look before the next instruction

    Cpu(State& state, const Bus& b) : s(state), bus(b) {}

    // --- memory ---------------------------------------------------------------
    // The bus's plain RAM is read and written in place; everything else (and
    // every fault) goes through the callbacks.
    M68K_INLINE bool in_ram(uint32_t address, uint32_t size) const { return uint64_t{address} + size <= bus.ram_size; }
    M68K_INLINE uint32_t ram16(uint32_t address) const {
        return (uint32_t{bus.ram[address]} << 8) | bus.ram[address + 1];
    }
    M68K_INLINE uint32_t read8(uint32_t address) {
        if (in_ram(address, 1)) return bus.ram[address];
        uint32_t v;
        if (uint32_t f = bus.read(bus.user, address, 1, false, &v)) raise_fault(f, address);
        return v & 0xFF;
    }
    M68K_INLINE uint32_t read16(uint32_t address) {
        if (address & 1) raise_fault(kFaultAddressError, address);
        if (in_ram(address, 2)) return ram16(address);
        uint32_t v;
        if (uint32_t f = bus.read(bus.user, address, 2, false, &v)) raise_fault(f, address);
        return v & 0xFFFF;
    }
    M68K_INLINE uint32_t read32(uint32_t address) {
        if (!(address & 1) && in_ram(address, 4)) {
            uint32_t v;
            __builtin_memcpy(&v, bus.ram + address, 4);
            return __builtin_bswap32(v);
        }
        uint32_t hi = read16(address);
        return (hi << 16) | read16(address + 2);
    }
    M68K_INLINE uint32_t fetch16(uint32_t address) {
        if (address & 1) raise_fault(kFaultAddressError, address);
        return fetch_even(address);
    }
    // Instruction-stream word at an address known to be even (pc only ever
    // moves by words from an even start).
    M68K_INLINE uint32_t fetch_even(uint32_t address) {
        if (in_ram(address, 2)) return ram16(address);
        uint32_t v;
        if (uint32_t f = bus.read(bus.user, address, 2, true, &v)) raise_fault(f, address);
        return v & 0xFFFF;
    }
    M68K_INLINE void write8(uint32_t address, uint32_t v) {
        if (in_ram(address, 1)) {
            bus.ram[address] = static_cast<uint8_t>(v);
            return;
        }
        if (uint32_t f = bus.write(bus.user, address, 1, v & 0xFF)) raise_fault(f, address);
    }
    M68K_INLINE void write16(uint32_t address, uint32_t v) {
        if (address & 1) raise_fault(kFaultAddressError, address);
        if (in_ram(address, 2)) {
            bus.ram[address] = static_cast<uint8_t>(v >> 8);
            bus.ram[address + 1] = static_cast<uint8_t>(v);
            return;
        }
        if (uint32_t f = bus.write(bus.user, address, 2, v & 0xFFFF)) raise_fault(f, address);
    }
    M68K_INLINE void write32(uint32_t address, uint32_t v) {
        if (!(address & 1) && in_ram(address, 4)) {
            const uint32_t be = __builtin_bswap32(v);
            __builtin_memcpy(bus.ram + address, &be, 4);
            return;
        }
        write16(address, v >> 16);
        write16(address + 2, v);
    }
    template <int S>
    M68K_INLINE uint32_t read(uint32_t address) {
        if constexpr (S == 1)
            return read8(address);
        else if constexpr (S == 2)
            return read16(address);
        else
            return read32(address);
    }
    template <int S>
    M68K_INLINE void write(uint32_t address, uint32_t v) {
        if constexpr (S == 1)
            write8(address, v);
        else if constexpr (S == 2)
            write16(address, v);
        else
            write32(address, v);
    }

    // --- stack (a7 moves before the access) --------------------------------
    void push32(uint32_t v) {
        uint32_t sp = s.a[7] - 4;
        s.a[7] = sp;
        write32(sp, v);
    }
    uint32_t pop16() {
        uint32_t sp = s.a[7];
        s.a[7] = sp + 2;
        return read16(sp);
    }
    uint32_t pop32() {
        uint32_t sp = s.a[7];
        s.a[7] = sp + 4;
        return read32(sp);
    }

    // --- instruction stream ---------------------------------------------------
    M68K_INLINE uint32_t next_word() {
        uint32_t w = irc;
        pc += 2;
        irc = static_cast<uint16_t>(fetch_even(pc));
        return w;
    }
    M68K_INLINE uint32_t next_long() {
        uint32_t hi = next_word();
        return (hi << 16) | next_word();
    }
    // Continue at target: its first word becomes irc, so that the end of the
    // instruction (advance) makes it the next opcode and fetches the word after.
    M68K_INLINE void jump(uint32_t target) {
        irc = static_cast<uint16_t>(fetch16(target));
        pc = target;
    }
    // End of an instruction: the word in irc is the next opcode.
    M68K_INLINE void advance() {
        ir = irc;
        pc += 2;
        irc = static_cast<uint16_t>(fetch_even(pc));
    }

    // --- status register ------------------------------------------------------
    bool supervisor() const { return s.sr & kSrSupervisor; }
    void set_sr(uint32_t v) {
        v &= kSrImplemented;
        if ((v ^ s.sr) & kSrSupervisor) {
            if (v & kSrSupervisor) {
                s.usp = s.a[7];
                s.a[7] = s.ssp;
            } else {
                s.ssp = s.a[7];
                s.a[7] = s.usp;
            }
        }
        s.sr = static_cast<uint16_t>(v);
        recheck = true;
    }
    void set_ccr(uint32_t v) { s.sr = static_cast<uint16_t>((s.sr & 0xFF00) | (v & 0x1F)); }
    bool flag_x() const { return s.sr & kSrExtend; }

    // Enter exception v, stacking address stacked (three-word frame).
    void exception(uint8_t v, uint32_t stacked);
    void privilege_violation() { exception(kVectorPrivilege, instr_pc); }

    // True when condition cc (0-15) holds for the current flags.
    M68K_INLINE bool condition(uint32_t cc) const { return kConditions[((cc & 15) << 4) | (s.sr & 15)]; }

    // --- flags ----------------------------------------------------------------
    template <int S>
    M68K_INLINE void flags_logic(uint32_t r) {
        r &= kMask<S>;
        uint32_t f = (r & kMsb<S>) ? 8 : 0;
        if (r == 0) f |= 4;
        s.sr = static_cast<uint16_t>((s.sr & 0xFFF0) | f);
    }
    template <int S>
    M68K_INLINE void flags_add(uint32_t src, uint32_t dst, uint32_t res) {
        res &= kMask<S>;
        uint32_t f = 0;
        if (res & kMsb<S>) f |= 8;
        if (res == 0) f |= 4;
        if ((src ^ res) & (dst ^ res) & kMsb<S>) f |= 2;
        if (((src & dst) | (~res & (src | dst))) & kMsb<S>) f |= 0x11;
        s.sr = static_cast<uint16_t>((s.sr & 0xFFE0) | f);
    }
    // NZVC of dst - src = res; X too unless kCompare.
    template <int S, bool kCompare = false>
    M68K_INLINE void flags_sub(uint32_t src, uint32_t dst, uint32_t res) {
        res &= kMask<S>;
        uint32_t f = 0;
        if (res & kMsb<S>) f |= 8;
        if (res == 0) f |= 4;
        if ((src ^ dst) & (res ^ dst) & kMsb<S>) f |= 2;
        if (((src & ~dst) | (res & ~dst) | (src & res)) & kMsb<S>) f |= kCompare ? 0x01 : 0x11;
        s.sr = static_cast<uint16_t>((s.sr & (kCompare ? 0xFFF0 : 0xFFE0)) | f);
    }
    template <int S>
    M68K_INLINE void flags_cmp(uint32_t src, uint32_t dst, uint32_t res) {
        flags_sub<S, true>(src, dst, res);
    }
    // ADDX/SUBX/NEGX: Z only ever cleared.
    template <int S>
    M68K_INLINE void flags_addx(uint32_t src, uint32_t dst, uint32_t res) {
        uint16_t z = s.sr & kSrZero;
        flags_add<S>(src, dst, res);
        if (res & kMask<S>) z = 0;
        s.sr = static_cast<uint16_t>((s.sr & ~kSrZero) | z);
    }
    template <int S>
    M68K_INLINE void flags_subx(uint32_t src, uint32_t dst, uint32_t res) {
        uint16_t z = s.sr & kSrZero;
        flags_sub<S>(src, dst, res);
        if (res & kMask<S>) z = 0;
        s.sr = static_cast<uint16_t>((s.sr & ~kSrZero) | z);
    }
};

// --- effective addresses ----------------------------------------------------
// Mode numbers: 0-6 are the register modes of the opcode's mode field, 7-11
// the mode-7 forms.
enum EaMode : int {
    kDn = 0,
    kAn = 1,
    kAi = 2,
    kPi = 3,
    kPd = 4,
    kDi = 5,
    kIx = 6,
    kAw = 7,
    kAl = 8,
    kPcd = 9,
    kPcx = 10,
    kImm = 11,
};

// Mode number from the opcode's 3-bit mode and register fields, -1 if none.
inline int ea_mode(uint32_t mode, uint32_t reg) {
    if (mode < 7) return static_cast<int>(mode);
    return reg <= 4 ? 7 + static_cast<int>(reg) : -1;
}

// Effective-address calculation time (includes the operand read).
template <int M, int S>
inline constexpr uint32_t kEaTime = M == kDn || M == kAn ? 0
                                                         : (M == kAi || M == kPi || M == kImm   ? 4
                                                            : M == kPd                          ? 6
                                                            : M == kDi || M == kAw || M == kPcd ? 8
                                                            : M == kIx || M == kPcx             ? 10
                                                                                                : 12) +
                                                               (S == 4 ? 4 : 0);

M68K_INLINE uint32_t index_value(Cpu& c, uint32_t base, uint32_t ext) {
    uint32_t r = (ext >> 12) & 15;
    uint32_t x = r < 8 ? c.s.d[r] : c.s.a[r - 8];
    if (!(ext & 0x800)) x = static_cast<uint32_t>(static_cast<int16_t>(x));
    return base + static_cast<uint32_t>(static_cast<int8_t>(ext & 0xFF)) + x;
}

// Address of a memory operand; adjusts An for (An)+ and -(An). No cycles.
template <int M, int S>
M68K_INLINE uint32_t ea_address(Cpu& c, uint32_t reg) {
    constexpr uint32_t step = S;
    if constexpr (M == kAi) {
        return c.s.a[reg];
    } else if constexpr (M == kPi) {
        uint32_t a = c.s.a[reg];
        c.s.a[reg] += (S == 1 && reg == 7) ? 2 : step;
        return a;
    } else if constexpr (M == kPd) {
        c.s.a[reg] -= (S == 1 && reg == 7) ? 2 : step;
        return c.s.a[reg];
    } else if constexpr (M == kDi) {
        return c.s.a[reg] + static_cast<uint32_t>(static_cast<int16_t>(c.next_word()));
    } else if constexpr (M == kIx) {
        uint32_t base = c.s.a[reg];
        return index_value(c, base, c.next_word());
    } else if constexpr (M == kAw) {
        return static_cast<uint32_t>(static_cast<int16_t>(c.next_word()));
    } else if constexpr (M == kAl) {
        return c.next_long();
    } else if constexpr (M == kPcd) {
        uint32_t base = c.pc;
        return base + static_cast<uint32_t>(static_cast<int16_t>(c.next_word()));
    } else if constexpr (M == kPcx) {
        uint32_t base = c.pc;
        return index_value(c, base, c.next_word());
    } else {
        static_assert(M != M, "not a memory mode");
        return 0;
    }
}

// An operand of size S in mode M: formed once (address, cycles), then read
// and/or written.
template <int M, int S>
struct Operand {
    uint32_t reg;
    uint32_t addr = 0;
    uint32_t imm = 0;

    M68K_INLINE Operand(Cpu& c, uint32_t r) : reg(r) {
        c.cycles += kEaTime<M, S>;
        if constexpr (M == kImm) {
            if constexpr (S == 1)
                imm = c.next_word() & 0xFF;
            else if constexpr (S == 2)
                imm = c.next_word();
            else
                imm = c.next_long();
        } else if constexpr (M != kDn && M != kAn) {
            addr = ea_address<M, S>(c, r);
        }
    }
    M68K_INLINE uint32_t read(Cpu& c) const {
        if constexpr (M == kDn)
            return c.s.d[reg] & kMask<S>;
        else if constexpr (M == kAn)
            return c.s.a[reg] & kMask<S>;
        else if constexpr (M == kImm)
            return imm;
        else
            return c.read<S>(addr);
    }
    M68K_INLINE void write(Cpu& c, uint32_t v) const {
        if constexpr (M == kDn)
            c.s.d[reg] = (c.s.d[reg] & ~kMask<S>) | (v & kMask<S>);
        else if constexpr (M == kAn)
            c.s.a[reg] = v;
        else if constexpr (M == kImm || M == kPcd || M == kPcx)
            static_assert(M != M, "not writable");
        else
            c.write<S>(addr, v);
    }
};

// --- opcode table -----------------------------------------------------------
struct Table {
    Handler h[65536];
};

void illegal_instruction(Cpu& c, uint32_t opcode);

// Calls f(std::integral_constant<int, M>) for the run-time mode m (0-11).
template <class F>
inline Handler with_mode(int m, F&& f) {
    switch (m) {
    case 0: return f(std::integral_constant<int, 0>{});
    case 1: return f(std::integral_constant<int, 1>{});
    case 2: return f(std::integral_constant<int, 2>{});
    case 3: return f(std::integral_constant<int, 3>{});
    case 4: return f(std::integral_constant<int, 4>{});
    case 5: return f(std::integral_constant<int, 5>{});
    case 6: return f(std::integral_constant<int, 6>{});
    case 7: return f(std::integral_constant<int, 7>{});
    case 8: return f(std::integral_constant<int, 8>{});
    case 9: return f(std::integral_constant<int, 9>{});
    case 10: return f(std::integral_constant<int, 10>{});
    case 11: return f(std::integral_constant<int, 11>{});
    default: return nullptr;
    }
}

// Calls f(std::integral_constant<int, S>) for the size field (0 byte, 1 word, 2 long).
template <class F>
inline Handler with_size(uint32_t field, F&& f) {
    switch (field) {
    case 0: return f(std::integral_constant<int, 1>{});
    case 1: return f(std::integral_constant<int, 2>{});
    case 2: return f(std::integral_constant<int, 4>{});
    default: return nullptr;
    }
}

// Addressing-mode classes used when filling the table, both on the run-time
// mode and on the mode a handler template is instantiated for.
constexpr bool is_data_alterable(int m) { return m >= 0 && m != kAn && m <= kAl; }
constexpr bool is_memory_alterable(int m) { return m >= kAi && m <= kAl; }
constexpr bool is_control(int m) { return m == kAi || (m >= kDi && m <= kPcx); }
constexpr bool is_data(int m) { return m >= 0 && m != kAn; }
constexpr bool is_any(int m) { return m >= 0; }

// Fills base..base+$BF (size field 0-2, data-alterable modes) with
// make(integral_constant M, integral_constant S), the shape of the immediate
// and single-operand instructions.
template <class Make>
void add_sized_data_alterable(Table& t, uint32_t base, Make make) {
    for (uint32_t op = base; op < base + 0xC0; ++op) {
        int m = ea_mode((op >> 3) & 7, op & 7);
        if (!is_data_alterable(m)) continue;
        Handler h = with_mode(m, [&](auto M) {
            return with_size((op >> 6) & 3, [&](auto S) -> Handler {
                if constexpr (!is_data_alterable(M.value))
                    return nullptr;
                else
                    return make(M, S);
            });
        });
        if (h) t.h[op] = h;
    }
}

// Instruction groups fill their opcodes into the table.
void add_move_ops(Table& t);
void add_arith_ops(Table& t);
void add_logic_ops(Table& t);
void add_shift_ops(Table& t);
void add_bit_ops(Table& t);
void add_bcd_ops(Table& t);
void add_flow_ops(Table& t);
void add_misc_ops(Table& t);
void add_muldiv_ops(Table& t);

}  // namespace m68k::detail
