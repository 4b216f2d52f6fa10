#include "widescreen/planar.h"

#include <cstdlib>

#include "host/scene.h"

void ws_decode_planar(const uint8_t* mem, const ws_planar& src, int width, int height, uint8_t* out, int stride) {
    const int nplanes = src.plane_count < 0 ? 0 : (src.plane_count > 5 ? 5 : src.plane_count);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = out + static_cast<int64_t>(y) * stride;
        const uint64_t row_at = static_cast<uint64_t>(y) * src.row_bytes;
        for (int bx = 0; bx < (width + 7) / 8; ++bx) {
            const int pixels = width - 8 * bx < 8 ? width - 8 * bx : 8;
            uint8_t bits[5] = {};
            uint8_t mask = 0xFF;
            bool readable = static_cast<uint64_t>(bx) < src.row_bytes;
            for (int p = 0; p < nplanes && readable; ++p) {
                const uint64_t at = src.planes + p * src.plane_bytes + row_at + bx;
                if (!ws_guest_has(at, 1)) {
                    readable = false;
                } else {
                    bits[p] = mem[at];
                }
            }
            if (readable && src.has_mask) {
                const uint64_t at = src.mask + row_at + bx;
                if (ws_guest_has(at, 1)) {
                    mask = mem[at];
                } else {
                    readable = false;
                }
            }
            for (int b = 0; b < pixels; ++b) {
                uint8_t& px = row[8 * bx + b];
                const int shift = 7 - b;
                if (!readable || ((mask >> shift) & 1) == 0) {
                    px = kSceneTransparent;
                    continue;
                }
                int index = 0;
                for (int p = 0; p < nplanes; ++p) index |= ((bits[p] >> shift) & 1) << p;
                if (src.zero_clear && index == 0) {
                    px = kSceneTransparent;
                    continue;
                }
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
