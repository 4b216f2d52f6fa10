// Guest memory laid out for the decoder: copper lists written word by word, bitplanes painted
// from a colour index per pixel, and the machine's COP1LC and palette set through its registers.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "machine/register_map.h"
#include "machine/registers.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace display_test {

// A copper list written into guest memory from `at` on.
class CopperList {
public:
    explicit CopperList(uint32_t at) : start_(at), at_(at) {}

    CopperList& move(uint32_t reg, uint16_t value) { return words(static_cast<uint16_t>(reg), value); }
    CopperList& wait(int line) { return words(static_cast<uint16_t>((line & 0xFF) << 8 | 0x01), 0xFFFE); }
    CopperList& skip(int line) { return words(static_cast<uint16_t>((line & 0xFF) << 8 | 0x01), 0xFFFF); }
    CopperList& color(int index, uint16_t rgb12) { return move(hw::kColorFirst + 2 * index, rgb12); }
    // BPLxPTH then BPLxPTL for plane 1-6.
    CopperList& pointer(int plane, uint32_t address) {
        const uint32_t reg = hw::kBplptFirst + 4 * (plane - 1);
        move(reg, static_cast<uint16_t>(address >> 16));
        return move(reg + 2, static_cast<uint16_t>(address));
    }
    CopperList& end() { return words(0xFFFF, 0xFFFE); }
    CopperList& words(uint16_t first, uint16_t second) {
        guest_put16(g_mem + at_, first);
        guest_put16(g_mem + at_ + 2, second);
        at_ += 4;
        return *this;
    }

    uint32_t start() const { return start_; }
    uint32_t next() const { return at_; }

private:
    uint32_t start_;
    uint32_t at_;
};

// COP1LCH and COP1LCL as the game writes them.
inline void set_cop1lc(uint32_t address) { hw_write32(hw::kCustomFirst + hw::kCop1lch, address); }

// Sets palette entries first, first + 1, ... from 12-bit colours.
inline void set_palette(int first, std::initializer_list<uint16_t> colours) {
    for (uint16_t c : colours) hw_set_color(first++, c);
}

// Paints `lines` rows of `width` pixels: plane p of row y at base + p * plane_bytes + y * row_bytes,
// bit p of index(x, y) giving the pixel's bit in that plane.
inline void paint_planes(uint32_t base, uint32_t plane_bytes, uint32_t row_bytes, int planes, int width, int lines,
                         const std::function<int(int, int)>& index) {
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = index(x, y);
            for (int p = 0; p < planes; ++p) {
                uint8_t& byte = g_mem[base + p * plane_bytes + y * row_bytes + x / 8];
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
                byte = static_cast<uint8_t>((i >> p) & 1 ? byte | bit : byte & ~bit);
            }
        }
    }
}

}  // namespace display_test
