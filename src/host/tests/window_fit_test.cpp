// Where the game window goes: the largest whole scale of the output frame that fits the display's usable area
// (at least 1x) and a place inside that area, for areas with panels, on a second display, and smaller than the
// frame itself; and a window that grows from where it is, moved only as far as it must.
#include "host/window_fit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Where gtest looks for it: beside the type.
static std::ostream& operator<<(std::ostream& out, const WindowArea& a) {
    return out << a.w << "x" << a.h << " at " << a.x << "," << a.y;
}

namespace {

TEST(WindowFit, TheLargestWholeScaleCentredInTheUsableArea) {
    const struct {
        const char* what;
        int width;
        WindowArea usable;
        int scale;
        WindowArea window;
    } cases[] = {
        {"960 on a 1280x800 laptop", 960, {0, 0, 1280, 800}, 1, {160, 259, 960, 282}},
        {"960 on a 1920x1080 screen", 960, {0, 0, 1920, 1080}, 2, {0, 258, 1920, 564}},
        {"330 on a 1920x1080 screen", 330, {0, 0, 1920, 1080}, 3, {465, 117, 990, 846}},
        {"352 under a 27-pixel top panel", 352, {0, 27, 1920, 1053}, 3, {432, 130, 1056, 846}},
        {"500 on a second display to the right", 500, {1920, 0, 1280, 1024}, 2, {2060, 230, 1000, 564}},
        {"658 on a 3840x2160 display", 658, {0, 0, 3840, 2160}, 5, {275, 375, 3290, 1410}},
        {"352 on a display smaller than the frame", 352, {0, 0, 300, 200}, 1, {0, 0, 352, 282}},
        {"352 on a display left of the primary one", 352, {-1024, 0, 1024, 768}, 2, {-864, 102, 704, 564}},
    };
    for (const auto& c : cases) {
        const WindowFit fit = window_fit_centred(c.width, 282, c.usable);
        EXPECT_EQ(fit.scale, c.scale) << c.what;
        EXPECT_EQ(fit.window, c.window) << c.what;
    }
}

TEST(WindowFit, AGrowingWindowMovesOnlyAsFarAsItMust) {
    const WindowArea laptop{0, 0, 1280, 800};
    const struct {
        const char* what;
        int width, x, y;
        WindowArea window;
    } cases[] = {
        {"stays where it fits", 500, 100, 50, {100, 50, 1000, 564}},
        {"pulled back from the right and bottom edges", 500, 900, 500, {280, 236, 1000, 564}},
        {"pulled in from above and the left", 352, -50, -20, {0, 0, 704, 564}},
        {"shrinks to 1x where 2x no longer fits", 960, 300, 100, {300, 100, 960, 282}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_fit_kept(c.width, 282, laptop, c.x, c.y).window, c.window) << c.what;
    }
    // Larger than the area: its top-left corner stays inside.
    EXPECT_EQ(window_fit_kept(352, 282, WindowArea{10, 20, 300, 200}, 200, 200).window, (WindowArea{10, 20, 352, 282}));
    // A frame of no size never divides by zero.
    EXPECT_EQ(window_fit_centred(0, 282, laptop).scale, 1);
}

// The window manager's frame takes room on every side: the window and its frame lie inside the usable area, at the
// right and bottom edges as at the left and top.
TEST(WindowFit, AFramedWindowLiesInsideTheUsableAreaOnEverySide) {
    const WindowArea laptop{0, 0, 1280, 800};
    const int top = 30, left = 4, bottom = 6, right = 8;
    const WindowArea area = window_area_less_frame(laptop, top, left, bottom, right);
    EXPECT_EQ(area, (WindowArea{4, 30, 1268, 764}));
    const struct {
        const char* what;
        WindowFit fit;
        WindowArea window;
    } cases[] = {
        {"pulled back from the right and bottom edges",
         window_fit_kept(500, 282, area, 900, 500),
         {272, 230, 1000, 564}},
        {"pulled in from above and the left", window_fit_kept(352, 282, area, -50, -20), {4, 30, 704, 564}},
        {"centred", window_fit_centred(960, 282, area), {158, 271, 960, 282}},
        {"a scale that fits only without the frame", window_fit_centred(640, 282, area), {318, 271, 640, 282}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fit.window, c.window) << c.what;
        const WindowArea& w = c.fit.window;
        EXPECT_GE(w.x - left, laptop.x) << c.what;
        EXPECT_GE(w.y - top, laptop.y) << c.what;
        EXPECT_LE(w.x + w.w + right, laptop.x + laptop.w) << c.what;
        EXPECT_LE(w.y + w.h + bottom, laptop.y + laptop.h) << c.what;
    }
}

// The setup screen's window, which any scale suits: its own size where the area holds it, else the largest of its
// shape that fits, centred; never below its smallest size.
TEST(WindowFit, AScalableWindowShrinksToItsShapeInsideTheUsableArea) {
    const struct {
        const char* what;
        WindowArea usable;
        WindowArea window;
    } cases[] = {
        {"an 800x600 screen", {0, 0, 800, 600}, {0, 75, 800, 450}},
        {"a 1280x1024 screen", {0, 0, 1280, 1024}, {160, 242, 960, 540}},
        {"under a 27-pixel top panel", {0, 27, 1024, 741}, {32, 127, 960, 540}},
        {"a narrow tall screen", {0, 0, 600, 1024}, {0, 343, 600, 337}},
        {"a short wide screen", {0, 0, 1920, 400}, {604, 0, 711, 400}},
        {"an 800x600 display right of the primary one", {1920, 0, 800, 600}, {1920, 75, 800, 450}},
        {"smaller than the smallest size", {0, 0, 300, 200}, {0, 0, 320, 240}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_fit_scaled(960, 540, 320, 240, c.usable), c.window) << c.what;
    }
}

}  // namespace
