// ASL, ASR, LSL, LSR, ROL, ROR, ROXL, ROXR on registers (by count or register)
// and on memory words (by one).
#include "cpu.h"

namespace m68k::detail {
namespace {

// Listed in the order of the 2-bit kind field read by pick_register and pick_memory.
enum class Shift { as, ls, rox, ro };

// Shifts v (size S) by n (0-63) and sets the flags.
template <Shift K, bool kLeft, int S>
uint32_t shift(Cpu& c, uint32_t v, uint32_t n) {
    constexpr uint32_t bits = S * 8;
    v &= kMask<S>;
    uint32_t r = v;
    // X starts as the current flag. as and ls replace it only for a nonzero count, ro never
    // touches it, and rox changes it only through its loop.
    uint32_t x = c.flag_x() ? 1 : 0;
    uint32_t carry = 0;
    bool overflow = false;
    bool x_changes = n != 0;
    if constexpr (K == Shift::as || K == Shift::ls) {
        if (n == 0) {
            carry = 0;
        } else if constexpr (kLeft) {
            if (n >= bits) {
                r = 0;
                // A count of bits or more gives 0. Carry holds the last bit out only at exactly
                // bits, so byte 0x01 left by 8 gives C 1, and by 9 gives 0.
                carry = n == bits ? (v & 1) : 0;
            } else {
                r = (v << n) & kMask<S>;
                carry = (v >> (bits - n)) & 1;
            }
            if constexpr (K == Shift::as) {
                if (n >= bits) {
                    overflow = v != 0;
                } else {
                    // The mask covers the top n + 1 bits, and V is set unless they are all equal.
                    // For byte 0x40 left 1, the mask is 0xC0 and v & m = 0x40, so V is set.
                    uint32_t m = static_cast<uint32_t>(((1ull << (n + 1)) - 1) << (bits - n - 1));
                    overflow = (v & m) != 0 && (v & m) != m;
                }
            }
        } else {
            bool negative = K == Shift::as && (v & kMsb<S>);
            if (n >= bits) {
                r = negative ? kMask<S> : 0;
                // Past the width, an arithmetic shift gives all sign bits with carry equal to the
                // sign. A logical shift gives 0, with the top bit as carry only at exactly bits.
                carry = K == Shift::as ? (negative ? 1 : 0) : (n == bits ? v >> (bits - 1) : 0);
            } else {
                r = v >> n;
                // Fills the vacated bits with the sign: byte 0x80 >> 2 gives 0x20, then 0xC0 is
                // ORed in for 0xE0.
                if (negative) r |= kMask<S> & ~(kMask<S> >> n);
                carry = (v >> (n - 1)) & 1;
            }
        }
        if (x_changes) x = carry;
    } else if constexpr (K == Shift::ro) {
        uint32_t k = n % bits;
        if (k) r = kLeft ? ((v << k) | (v >> (bits - k))) & kMask<S> : ((v >> k) | (v << (bits - k))) & kMask<S>;
        // The result uses n mod width, but carry is set whenever n is nonzero. A 16-bit rotate by
        // 16 keeps the value and sets C from its low bit (left) or top bit (right).
        if (n) carry = kLeft ? (r & 1) : (r >> (bits - 1)) & 1;
    } else {
        // Rotation through X is a bits + 1 wide rotation, so only n mod (bits + 1) steps run. C
        // ends equal to X, which is the old X when no step runs.
        uint32_t k = n % (bits + 1);
        for (uint32_t i = 0; i < k; ++i) {
            uint32_t out;
            if constexpr (kLeft) {
                out = r >> (bits - 1);
                r = ((r << 1) | x) & kMask<S>;
            } else {
                out = r & 1;
                r = (r >> 1) | (x << (bits - 1));
            }
            x = out;
        }
        carry = x;
    }
    // carry is 0 or 1 and is ORed straight in as bit 0.
    uint32_t f = (x ? kSrExtend : 0) | carry | (overflow ? kSrOverflow : 0);
    if (r & kMsb<S>) f |= kSrNegative;
    if (r == 0) f |= kSrZero;
    // All five condition bits are rewritten; only bits 5-15 of sr survive.
    c.s.sr = static_cast<uint16_t>((c.s.sr & 0xFFE0) | f);
    return r;
}

template <Shift K, bool kLeft, bool kByRegister, int S>
void shift_register(Cpu& c, uint32_t op) {
    // Bits 9-11 give an immediate count, with 0 meaning 8, or a register whose value is used mod
    // 64.
    uint32_t n = (op >> 9) & 7;
    if constexpr (kByRegister)
        n = c.s.d[n] & 63;
    else if (n == 0)
        n = 8;
    // For example, a long shift by 8 costs 8 + 16 = 24.
    c.cycles += (S == 4 ? 8 : 6) + 2 * n;
    uint32_t& d = c.s.d[op & 7];
    // Only the low S bytes of the register are replaced.
    d = (d & ~kMask<S>) | shift<K, kLeft, S>(c, d, n);
}

template <Shift K, bool kLeft, int M>
void shift_memory(Cpu& c, uint32_t op) {
    c.cycles += 8;
    // Memory forms shift one word by one bit, reading and writing through the same operand.
    Operand<M, 2> dst(c, op & 7);
    dst.write(c, shift<K, kLeft, 2>(c, dst.read(c), 1));
}

template <Shift K, bool kLeft>
Handler register_handler(bool by_register, uint32_t size) {
    return with_size(size, [&](auto S) -> Handler {
        return by_register ? &shift_register<K, kLeft, true, S.value> : &shift_register<K, kLeft, false, S.value>;
    });
}

template <bool kLeft>
Handler pick_register(uint32_t kind, bool by_register, uint32_t size) {
    switch (kind) {
    case 0: return register_handler<Shift::as, kLeft>(by_register, size);
    case 1: return register_handler<Shift::ls, kLeft>(by_register, size);
    case 2: return register_handler<Shift::rox, kLeft>(by_register, size);
    default: return register_handler<Shift::ro, kLeft>(by_register, size);
    }
}

template <bool kLeft>
Handler pick_memory(uint32_t kind, int m) {
    return with_mode(m, [&](auto M) -> Handler {
        if constexpr (!is_memory_alterable(M.value)) {
            return nullptr;
        } else {
            switch (kind) {
            case 0: return &shift_memory<Shift::as, kLeft, M.value>;
            case 1: return &shift_memory<Shift::ls, kLeft, M.value>;
            case 2: return &shift_memory<Shift::rox, kLeft, M.value>;
            default: return &shift_memory<Shift::ro, kLeft, M.value>;
            }
        }
    });
}

}  // namespace

void add_shift_ops(Table& t) {
    for (uint32_t op = 0xE000; op < 0xF000; ++op) {
        bool left = op & 0x100;
        uint32_t size = (op >> 6) & 3;
        Handler h = nullptr;
        // Size 3 in bits 6-7 marks the memory forms, where bits 9-10 give the kind. Register forms
        // take the kind from bits 3-4, and bit 5 selects a count held in a register. Bit 8 gives
        // the direction in both.
        if (size == 3) {
            if (op & 0x800) continue;  // the memory forms have bit 11 clear
            int m = ea_mode((op >> 3) & 7, op & 7);
            if (!is_memory_alterable(m)) continue;
            uint32_t kind = (op >> 9) & 3;
            h = left ? pick_memory<true>(kind, m) : pick_memory<false>(kind, m);
        } else {
            uint32_t kind = (op >> 3) & 3;
            bool by_register = op & 0x20;
            h = left ? pick_register<true>(kind, by_register, size) : pick_register<false>(kind, by_register, size);
        }
        if (h) t.h[op] = h;
    }
}

}  // namespace m68k::detail
