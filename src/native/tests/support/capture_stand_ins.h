// Stand-ins for what the widescreen capture asks above the native room through the hook table:
// the presentation host's output width and the scene builder's view placement, answering what the
// test sets.
#pragma once

#include <vector>

struct CaptureStandIns {
    static inline int output_width = 352;
    // The view answers the placement of a long level: camera x + 16 - (width - 320) / 2.
    static inline std::vector<int> view_left_widths;  // each width asked for

    // Fresh records, and the native hook table answering with these.
    static void reset();
};
