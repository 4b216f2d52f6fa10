// MOVE, MOVEA and MOVEQ.
#include "cpu.h"

namespace m68k::detail {
namespace {

template <int SM, int DM, int S>
void move(Cpu& c, uint32_t op) {
    c.cycles += 4;
    Operand<SM, S> src(c, op & 7);
    // The source is read before the destination operand is built, so source extension words are
    // consumed first.
    uint32_t v = src.read(c);
    Operand<DM, S> dst(c, (op >> 9) & 7);
    if constexpr (DM == kPd) c.cycles -= 2;  // no extra cycles to predecrement a destination
    // Flags are set from the moved value before the write.
    c.flags_logic<S>(v);
    // A long move to -(An) starts with the low word on the 68000, so that is
    // where a misaligned destination is reported.
    if constexpr (DM == kPd && S == 4)
        if (dst.addr & 1) raise_fault(kFaultAddressError, dst.addr + 2);
    dst.write(c, v);
}

template <int SM, int S>
void movea(Cpu& c, uint32_t op) {
    c.cycles += 4;
    Operand<SM, S> src(c, op & 7);
    // Word sources are sign-extended and no flags change, so 0xFFFE becomes 0xFFFFFFFE.
    c.s.a[(op >> 9) & 7] = static_cast<uint32_t>(sign_extend<S>(src.read(c)));
}

void moveq(Cpu& c, uint32_t op) {
    c.cycles += 4;
    // The opcode's low byte is sign-extended, so 0x70FF loads 0xFFFFFFFF into register 0.
    uint32_t v = static_cast<uint32_t>(static_cast<int8_t>(op & 0xFF));
    c.s.d[(op >> 9) & 7] = v;
    c.flags_logic<4>(v);
}

}  // namespace

void add_move_ops(Table& t) {
    for (uint32_t op = 0x1000; op < 0x4000; ++op) {
        uint32_t size_field = (op >> 12) & 3;
        // Size field 1 is a byte, 3 a word and 2 a long.
        int size = size_field == 1 ? 1 : size_field == 3 ? 2 : 4;
        int sm = ea_mode((op >> 3) & 7, op & 7);
        int dm = ea_mode((op >> 6) & 7, (op >> 9) & 7);
        // Invalid source modes and byte reads of an address register get no handler.
        if (!is_any(sm) || (size == 1 && sm == kAn)) continue;
        Handler h = nullptr;
        if (dm == kAn) {
            if (size == 1) continue;
            h = with_mode(sm,
                          [&](auto SM) -> Handler { return size == 2 ? &movea<SM.value, 2> : &movea<SM.value, 4>; });
        } else if (is_data_alterable(dm)) {
            h = with_mode(sm, [&](auto SM) -> Handler {
                return with_mode(dm, [&](auto DM) -> Handler {
                    if constexpr (!is_data_alterable(DM.value)) {
                        return nullptr;
                    } else {
                        if (size == 1) return &move<SM.value, DM.value, 1>;
                        if (size == 2) return &move<SM.value, DM.value, 2>;
                        return &move<SM.value, DM.value, 4>;
                    }
                });
            });
        }
        if (h) t.h[op] = h;
    }
    for (uint32_t op = 0x7000; op < 0x8000; ++op)
        if (!(op & 0x100)) t.h[op] = &moveq;
}

}  // namespace m68k::detail
