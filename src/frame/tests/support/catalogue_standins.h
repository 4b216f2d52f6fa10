// Counts of the calls that reach the widescreen capture stand-ins.
#pragma once

namespace frame_test {

struct CatalogueCalls {
    int object_resets = 0;
    int level_end_texts = 0;
};

CatalogueCalls& catalogue_calls();

}  // namespace frame_test
