// The engine's camera and level words in guest memory, as the tests of the game view's readers set
// them.
#pragma once

#include <cstdint>

#include "native/game_view.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace native_test {

// Level x from min_x to max_x (before the +144 / +256 the engine keeps), a tile-map row stride in
// bytes.
inline void write_game_view(int camera_x, int min_x, int max_x, int stride) {
    guest_put16(g_mem + kGameCameraX, static_cast<uint16_t>(camera_x));
    guest_put16(g_mem + kGameLevelMinX, static_cast<uint16_t>(min_x + 144));
    guest_put16(g_mem + kGameLevelMaxX, static_cast<uint16_t>(max_x + 256));
    guest_put16(g_mem + kGameMapRowStride, static_cast<uint16_t>(stride));
}

}  // namespace native_test
