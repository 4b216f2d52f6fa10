// Stand-ins for what the HUD reads in the presentation host and the host input, which this test
// program does not link: the run flags it shows and the rectangles it reports.
#pragma once

#include <cstdint>
#include <vector>

namespace hud_test {

struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

struct Host {
    int ffwd = 0;
    int freecam = 0;
    std::vector<Rect> rects;
};

Host& host();

}  // namespace hud_test
