/*
 * Works out where a game window goes on a display and how large it is. The pure functions take a
 * usable area and return a size and place: a whole scale of the output frame, or for the scaled
 * kind any size that keeps its shape. The SDL-facing functions `window_fit_new`,
 * `window_fit_new_scaled` and `window_fit_apply` first ask SDL for the usable bounds and then hand
 * them to the pure ones. No state is kept between calls.
 */
#include "host/window_fit.h"

#include <SDL3/SDL.h>

#include <algorithm>

namespace {

// The smaller of the two whole ratios, never below 1. A non-positive output size gives 1 and so
// never divides by zero. For example, a 330x282 output in a 1280x800 area gives min(3, 2) = 2, a
// 660x564 window.
int largest_scale(int output_width, int output_height, const WindowArea& usable) {
    if (output_width <= 0 || output_height <= 0) return 1;
    return std::max(1, std::min(usable.w / output_width, usable.h / output_height));
}

// Keeps [at, at + size) inside [from, from + room); the start wins when the size is larger.
int inside(int at, int size, int from, int room) { return std::max(from, std::min(at, from + room - size)); }

// The size comes first and the requested corner is then clamped on each axis. When the window is
// larger than the area, `inside` gives the area's own edge.
WindowFit placed(int output_width, int output_height, const WindowArea& usable, int x, int y) {
    WindowFit fit;
    fit.scale = largest_scale(output_width, output_height, usable);
    fit.window.w = output_width * fit.scale;
    fit.window.h = output_height * fit.scale;
    fit.window.x = inside(x, fit.window.w, usable.x, usable.w);
    fit.window.y = inside(y, fit.window.h, usable.y, usable.h);
    return fit;
}

// A display id of 0, a failed query or an empty area gives false and leaves `*area` as it was.
bool usable_area(SDL_DisplayID display, WindowArea* area) {
    SDL_Rect r{};
    if (display == 0 || !SDL_GetDisplayUsableBounds(display, &r) || r.w <= 0 || r.h <= 0) return false;
    *area = {r.x, r.y, r.w, r.h};
    return true;
}

}  // namespace

// For example, with 1280-wide usable space and a 660-wide window, x = (1280 - 660) / 2 = 310. When
// even 1x is too wide, the offset comes out negative and `placed` pulls it back to `usable.x`.
WindowFit window_fit_centred(int output_width, int output_height, const WindowArea& usable) {
    const int scale = largest_scale(output_width, output_height, usable);
    return placed(output_width, output_height, usable, usable.x + (usable.w - output_width * scale) / 2,
                  usable.y + (usable.h - output_height * scale) / 2);
}

WindowFit window_fit_kept(int output_width, int output_height, const WindowArea& usable, int x, int y) {
    return placed(output_width, output_height, usable, x, y);
}

WindowArea window_area_less_frame(const WindowArea& usable, int top, int left, int bottom, int right) {
    return {usable.x + left, usable.y + top, usable.w - left - right, usable.h - top - bottom};
}

// The width and height are floored at 1, so the division below never divides by zero.
WindowArea window_fit_scaled(int width, int height, int min_width, int min_height, const WindowArea& usable) {
    int w = std::max(width, 1), h = std::max(height, 1);
    // Whichever side meets the area's edge first sets the scale; whole numbers, so that a side that fits exactly
    // is not a pixel short.
    if (w > usable.w || h > usable.h) {
        // Cross-multiplied in 64 bits so that large sizes cannot overflow. For example, 1600x1200
        // into 1280x800: 1,280,000 is not greater than 1,536,000, so the height is limiting and
        // the result is 1066x800.
        if (static_cast<long long>(w) * usable.h > static_cast<long long>(h) * usable.w) {
            h = static_cast<int>(static_cast<long long>(h) * usable.w / w);
            w = usable.w;
        } else {
            w = static_cast<int>(static_cast<long long>(w) * usable.h / h);
            h = usable.h;
        }
    }
    // The minimum is applied after the fit, so the result may exceed the area. `inside` then keeps
    // its top-left corner on the area's edge.
    w = std::max(w, min_width);
    h = std::max(h, min_height);
    return {inside(usable.x + (usable.w - w) / 2, w, usable.x, usable.w),
            inside(usable.y + (usable.h - h) / 2, h, usable.y, usable.h), w, h};
}

bool window_fit_new_scaled(int width, int height, int min_width, int min_height, WindowArea* window) {
    WindowArea usable;
    if (!usable_area(SDL_GetPrimaryDisplay(), &usable)) return false;
    *window = window_fit_scaled(width, height, min_width, min_height, usable);
    return true;
}

bool window_fit_new(int output_width, int output_height, WindowFit* fit) {
    WindowArea usable;
    if (!usable_area(SDL_GetPrimaryDisplay(), &usable)) return false;
    *fit = window_fit_centred(output_width, output_height, usable);
    return true;
}

// The frame is taken off before the window's position is read and kept. The size is always set,
// but the position only when the fit moved it.
bool window_fit_apply(SDL_Window* window, int output_width, int output_height) {
    WindowArea usable;
    if (window == nullptr || !usable_area(SDL_GetDisplayForWindow(window), &usable)) return false;
    // The frame the window manager draws around the window takes room of the area too.
    int top = 0, left = 0, bottom = 0, right = 0;
    // When the border query fails, the whole usable area is used.
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right)) {
        usable = window_area_less_frame(usable, top, left, bottom, right);
    }
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    const WindowFit fit = window_fit_kept(output_width, output_height, usable, x, y);
    SDL_SetWindowSize(window, fit.window.w, fit.window.h);
    if (fit.window.x != x || fit.window.y != y) SDL_SetWindowPosition(window, fit.window.x, fit.window.y);
    return true;
}
