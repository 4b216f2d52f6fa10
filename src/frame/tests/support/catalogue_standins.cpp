// The widescreen capture's level-load calls, for test programs that link the real override table
// and flow hand-offs: the capture is not built yet, and the hand-offs call it. Each counts its
// calls.
#include "frame/tests/support/catalogue_standins.h"

#include "native/widescreen_capture.h"

namespace frame_test {

CatalogueCalls& catalogue_calls() {
    static CatalogueCalls calls;
    return calls;
}

}  // namespace frame_test

void native_wsobj_commit_reset(void) { ++frame_test::catalogue_calls().object_resets; }

void native_lc_text_set(void) { ++frame_test::catalogue_calls().level_end_texts; }
