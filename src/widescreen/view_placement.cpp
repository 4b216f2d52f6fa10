/*
 * Computes the wide view's left level x and clamps free-camera follow positions from the captured
 * engine view, giving 0 or x unchanged when capture fails.
 */
#include <algorithm>

#include "native/game_view.h"
#include "widescreen/free_camera.h"
#include "widescreen/widescreen_scene.h"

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
    // A view at least as wide as the level span cannot scroll, so it pins to the span's left edge.
    if (width >= s.right - s.left) return s.left + f;
    return std::min(std::max(x, s.left + f), s.right - width + f);
}
