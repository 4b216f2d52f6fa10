// Stand-ins for what the menu calls in components not built yet, with what they were asked.
#pragma once

namespace menu_test {

struct Services {
    int pads = 0;
    int cold_restarts = 0;
    int widescreen_refreshes = 0;
    int fullscreen_refreshes = 0;
    int speed_refreshes = 0;
};

Services& services();

}  // namespace menu_test
