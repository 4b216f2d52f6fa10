/*
 * Turns planar guest bitmaps into one indexed byte per pixel for scene quads, and draws lines into
 * indexed buffers. ws_decode_planar reads one byte from each plane per group of eight pixels and
 * spreads each byte over the group's pixels with kSpread. It then applies the optional mask,
 * transparent-zero, hidden and or_bits rules from the ws_planar record.
 */
#include "widescreen/planar.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "host/scene.h"

namespace {

// Byte b of kSpread[v] is bit 7 - b of v: one plane byte spread over the indices of its eight
// pixels, leftmost pixel in the lowest byte.
constexpr auto kSpread = [] {
    std::array<uint64_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        // Example: v = 0x80 sets only byte 0 to 1, the leftmost pixel.
        for (int b = 0; b < 8; ++b) t[v] |= static_cast<uint64_t>((v >> (7 - b)) & 1) << (8 * b);
    }
    return t;
}();

}  // namespace

void ws_decode_planar(const uint8_t* mem, const ws_planar& src, int width, int height, uint8_t* out, int stride) {
    // The plane count is clamped to 0 through 5, matching the five-byte bits array.
    const int nplanes = src.plane_count < 0 ? 0 : (src.plane_count > 5 ? 5 : src.plane_count);
    // When every byte the quad reads lies in memory (the usual case: the callers test the
    // record's extent) the bytes are read without a test each.
    const uint64_t row_read = std::min<uint64_t>(src.row_bytes, static_cast<uint64_t>(width + 7) / 8);
    // Bytes from a plane's start through the last byte read in the last row: 16 rows of 16 pixels
    // with row_bytes 2 give 15 x 2 + 2 = 32, so five planes of 32 bytes need 4 x 32 + 32 = 160.
    const uint64_t rows_span = height > 0 ? static_cast<uint64_t>(height - 1) * src.row_bytes + row_read : 0;
    const bool all_inside =
        nplanes > 0 && row_read > 0 && height > 0 &&
        ws_guest_has(src.planes, static_cast<uint64_t>(nplanes - 1) * src.plane_bytes + rows_span) &&
        (!src.has_mask || ws_guest_has(src.mask, rows_span));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = out + static_cast<int64_t>(y) * stride;
        const uint64_t row_at = static_cast<uint64_t>(y) * src.row_bytes;
        for (int bx = 0; bx < (width + 7) / 8; ++bx) {
            const int pixels = width - 8 * bx < 8 ? width - 8 * bx : 8;
            uint8_t bits[5] = {};
            uint8_t mask = 0xFF;
            // A byte column at or past row_bytes is transparent rather than read from the next
            // row.
            bool readable = static_cast<uint64_t>(bx) < src.row_bytes;
            for (int p = 0; p < nplanes && readable; ++p) {
                const uint64_t at = src.planes + p * src.plane_bytes + row_at + bx;
                if (!all_inside && !ws_guest_has(at, 1)) {
                    readable = false;
                } else {
                    bits[p] = mem[at];
                }
            }
            if (readable && src.has_mask) {
                const uint64_t at = src.mask + row_at + bx;
                if (all_inside || ws_guest_has(at, 1)) {
                    mask = mem[at];
                } else {
                    readable = false;
                }
            }
            uint64_t indices = 0;
            // Each kSpread byte is 0 or 1, so shifting plane p's spread left by p sets bit p of
            // every pixel's byte; with at most five planes no bit reaches the next pixel's byte.
            for (int p = 0; p < nplanes; ++p) indices |= kSpread[bits[p]] << p;
            for (int b = 0; b < pixels; ++b) {
                uint8_t& px = row[8 * bx + b];
                if (!readable || ((mask >> (7 - b)) & 1) == 0) {
                    px = kSceneTransparent;
                    continue;
                }
                const int index = static_cast<int>((indices >> (8 * b)) & 0xFF);
                if (src.zero_clear && index == 0) {
                    px = kSceneTransparent;
                    continue;
                }
                // hidden forces index 0 on every pixel that passed the mask and zero tests.
                px = src.hidden ? 0 : static_cast<uint8_t>(index | src.or_bits);
            }
        }
    }
}

void ws_draw_line(uint8_t* pixels, int width, int x1, int y1, int x2, int y2, uint8_t index) {
    const int dx = std::abs(x2 - x1);
    const int dy = -std::abs(y2 - y1);
    const int sx = x1 < x2 ? 1 : -1;
    const int sy = y1 < y2 ? 1 : -1;
    // dy is negative and err tracks the error term; one pass may step both x and y, giving
    // diagonal moves. From (0, 0) to (2, 1) it plots (0, 0), (1, 1), (2, 1), both ends included,
    // with no bounds test.
    int err = dx + dy;
    for (;;) {
        pixels[static_cast<int64_t>(y1) * width + x1] = index;
        if (x1 == x2 && y1 == y2) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
}
