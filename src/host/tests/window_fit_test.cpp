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

}  // namespace
