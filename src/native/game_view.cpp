/*
 * Reads the camera x, the level's horizontal limits and the tile map's row stride from fixed guest
 * words into an engine_view. From that view it derives a span rounded to 16-pixel tiles, and the
 * left edge of a view of any width placed over that span.
 */
#include "native/game_view.h"

#include <algorithm>

#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace {

int signed_word(uint32_t address) { return static_cast<int16_t>(guest_get16(g_mem + address)); }

}  // namespace

int engine_view_capture(engine_view* view) {
    engine_view v{};
    if (g_mem != nullptr) {
        v.camera_x = signed_word(kGameCameraX);
        v.min_x = signed_word(kGameLevelMinX) - 144;
        v.max_x = signed_word(kGameLevelMaxX) - 256;
        const int stride = signed_word(kGameMapRowStride);
        v.row_stride = stride < 0 ? -stride : stride;
        v.tile_table = kGameTileTable;
        // With no guest memory every field stays 0, so the result is 0 and the view is invalid.
        v.valid = v.min_x < v.max_x && v.row_stride != 0 ? 1 : 0;
    }
    if (view != nullptr) *view = v;
    return v.valid;
}

ws_level_span ws_span_of(const engine_view& view) {
    ws_level_span s{};
    s.left = view.min_x < 0 ? 0 : view.min_x & ~15;
    s.right = (view.max_x + kGameViewWidth) & ~15;
    s.first_column = std::max(view.min_x, 0) / 16;
    s.end_column = (view.max_x + kGameViewWidth) / 16;
    return s;
}

int ws_place_view(const engine_view& view, int width, bool freecam, int freecam_x) {
    const ws_level_span s = ws_span_of(view);
    // A span narrower than the view is centred. For example, left 0, right 512 and width 640 give
    // 0 - (640 + 0 - 512) / 2 = -64.
    if (width >= s.right - s.left) return s.left - (width + s.left - s.right) / 2;
    const int follow = freecam ? freecam_x : view.camera_x + 16;
    // With width 400 the left edge sits (400 - 320) / 2 = 40 pixels before the follow position,
    // then is clamped into the span.
    int left = follow - (width - kGameViewWidth) / 2;
    left = std::max(left, s.left);
    return std::min(left, s.right - width);
}
