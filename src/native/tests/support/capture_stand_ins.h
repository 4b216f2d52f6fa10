// Stand-ins for what the widescreen capture calls above the native room: the presentation host's
// output width and the scene builder's view placement, answering what the test sets.
#pragma once

#include <vector>

struct CaptureStandIns {
    static inline int output_width = 352;
    // ws_view_left answers the placement of a long level: camera x + 16 - (width - 320) / 2.
    static inline std::vector<int> view_left_widths;  // each width asked for

    static void reset() {
        output_width = 352;
        view_left_widths.clear();
    }
};
