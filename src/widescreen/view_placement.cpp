#include <algorithm>

#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "widescreen/free_camera.h"
#include "widescreen/widescreen_scene.h"

namespace {

constexpr uint32_t kCameraX = 0x57FDBA;
constexpr uint32_t kLevelMinX = 0x57FE8C;
constexpr uint32_t kLevelMaxX = 0x57FE8E;
constexpr uint32_t kMapRowStride = 0x57F4C0;
constexpr uint32_t kTileTable = 0x5A539E;

// The 4:3 view the game itself scrolls: 320 pixels of playfield.
constexpr int kGameViewWidth = 320;

int signed_word(uint32_t address) { return static_cast<int16_t>(guest_get16(g_mem + address)); }

}  // namespace

int engine_view_capture(engine_view* view) {
    engine_view v{};
    if (g_mem != nullptr) {
        v.camera_x = signed_word(kCameraX);
        v.min_x = signed_word(kLevelMinX) - 144;
        v.max_x = signed_word(kLevelMaxX) - 256;
        const int stride = signed_word(kMapRowStride);
        v.row_stride = stride < 0 ? -stride : stride;
        v.tile_table = kTileTable;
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
    if (width >= s.right - s.left) return s.left - (width + s.left - s.right) / 2;
    const int follow = freecam ? freecam_x : view.camera_x + 16;
    int left = follow - (width - kGameViewWidth) / 2;
    left = std::max(left, s.left);
    return std::min(left, s.right - width);
}

int ws_view_left(int width) {
    engine_view view{};
    if (!engine_view_capture(&view)) return 0;
    const bool freecam = pc_freecam_active() != 0;
    return ws_place_view(view, width, freecam, freecam ? pc_freecam_x() : 0);
}

int ws_follow_clamp(int width, int x) {
    engine_view view{};
    if (!engine_view_capture(&view)) return x;
    const ws_level_span s = ws_span_of(view);
    const int f = (width - kGameViewWidth) / 2;
    if (width >= s.right - s.left) return s.left + f;
    return std::min(std::max(x, s.left + f), s.right - width + f);
}
