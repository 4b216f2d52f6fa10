// Where the game window goes on its display: the output frame at the largest whole scale that fits the
// display's usable area (the desktop less its panels; 1x when not even that fits), placed inside that area.
// A scale that does not divide evenly would blur or unevenly stretch the pixels, and a window wider than its
// display has its sides cut off with no way to reach them.
#pragma once

struct SDL_Window;

// An area in the display's coordinates (points, as SDL gives window sizes and places).
struct WindowArea {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const WindowArea&) const = default;
};

struct WindowFit {
    int scale = 1;
    WindowArea window;
};

// The output frame's window centred in the usable area.
WindowFit window_fit_centred(int output_width, int output_height, const WindowArea& usable);
// The same size, with the window moved from where it is only as far as it takes to lie inside the area (its
// top-left corner wins when the window is larger than the area).
WindowFit window_fit_kept(int output_width, int output_height, const WindowArea& usable, int x, int y);

// The usable area less the frame the window manager draws around a window, on each of its four sides.
WindowArea window_area_less_frame(const WindowArea& usable, int top, int left, int bottom, int right);

// A window that any scale suits (the setup screen lays itself out for any size): its own size where the area
// holds it, else the largest of its shape that the area holds, never below the smallest size given; centred in
// the area (its top-left corner inside when even the smallest is larger).
WindowArea window_fit_scaled(int width, int height, int min_width, int min_height, const WindowArea& usable);
// The same on the primary display; false when SDL knows no usable area there. Main thread only.
bool window_fit_new_scaled(int width, int height, int min_width, int min_height, WindowArea* window);

// The place and size a new window takes on the primary display; false when SDL knows no usable area there.
// Main thread only.
bool window_fit_new(int output_width, int output_height, WindowFit* fit);
// Resizes a window to the output frame's scale on its own display and moves it inside that display's usable
// area, less the window's frame when the window manager tells it. False (and nothing done) when SDL knows no
// usable area. Main thread only.
bool window_fit_apply(SDL_Window* window, int output_width, int output_height);
