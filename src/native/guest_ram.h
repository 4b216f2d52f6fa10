// Checked guest RAM access for the gameplay handlers. Their addresses come from guest registers
// and words, so each access is checked in 64 bits against the context's RAM: a read outside it
// fails (or gives 0) and a write outside it is dropped. The chip windows are never reached: some
// of their reads and writes have effects.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/rt.h"

namespace guest_ram {

inline bool inside(const rt_context* ctx, uint64_t address, uint32_t bytes) {
    return ctx->mem != nullptr && address + bytes <= ctx->mem_size;
}

// A5- or register-relative address: any 32-bit base with a signed offset, in 64 bits.
inline uint64_t at(uint32_t base, int64_t offset) { return static_cast<uint64_t>(int64_t{base} + offset); }

inline std::optional<uint32_t> read(const rt_context* ctx, uint64_t address, uint32_t bytes) {
    if (static_cast<int64_t>(address) < 0 || !inside(ctx, address, bytes)) return std::nullopt;
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) value = value << 8 | ctx->mem[address + i];
    return value;
}
inline std::optional<uint16_t> read16(const rt_context* ctx, uint64_t address) {
    const auto v = read(ctx, address, 2);
    if (!v) return std::nullopt;
    return static_cast<uint16_t>(*v);
}
inline std::optional<uint32_t> read32(const rt_context* ctx, uint64_t address) { return read(ctx, address, 4); }

inline uint16_t word(const rt_context* ctx, uint64_t address) { return read16(ctx, address).value_or(0); }
inline int32_t sword(const rt_context* ctx, uint64_t address) { return static_cast<int16_t>(word(ctx, address)); }
inline uint32_t lng(const rt_context* ctx, uint64_t address) { return read32(ctx, address).value_or(0); }

inline void write(const rt_context* ctx, uint64_t address, uint32_t bytes, uint32_t value) {
    if (static_cast<int64_t>(address) < 0 || !inside(ctx, address, bytes)) return;
    for (uint32_t i = bytes; i-- > 0;) {
        ctx->mem[address + i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}
inline void write16(const rt_context* ctx, uint64_t address, uint16_t value) { write(ctx, address, 2, value); }
inline void write32(const rt_context* ctx, uint64_t address, uint32_t value) { write(ctx, address, 4, value); }

inline int32_t low_word(uint32_t reg) { return static_cast<int16_t>(static_cast<uint16_t>(reg)); }
inline void set_low_word(uint32_t* reg, int32_t value) {
    *reg = (*reg & 0xFFFF0000u) | (static_cast<uint32_t>(value) & 0xFFFFu);
}

inline TolvercastImageIdentity identity_of(const rt_context* ctx) { return {ctx->image_kind, ctx->image_generation}; }

}  // namespace guest_ram
