// Counts of the calls that reach the level catalogue and widescreen capture stand-ins.
#pragma once

namespace frame_test {

struct CatalogueCalls {
    int level_name_loads = 0;
    int object_resets = 0;
    int level_end_texts = 0;
};

CatalogueCalls& catalogue_calls();

}  // namespace frame_test
