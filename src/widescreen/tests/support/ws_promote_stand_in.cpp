// The capture's promotion as the decoder calls it at the start of every decode: the pending
// object, character and static-build tables are copied into the promoted ones the builder reads.
// A stand-in until the capture's own promotion is in the native room.
#include <algorithm>

#include "native/widescreen_capture.h"

void native_ws_promote(void) {
    s_wsobj_done_n = std::clamp(s_wsobj_n, 0, kWsObjCap);
    std::copy(s_wsobj, s_wsobj + s_wsobj_done_n, s_wsobj_done);
    s_wschar_done_n = std::clamp(s_wschar_n, 0, kWsCharCap);
    std::copy(s_wschar, s_wschar + s_wschar_done_n, s_wschar_done);
    s_wsbuild_done_n = std::clamp(s_wsbuild_n, 0, kWsBuildCap);
    std::copy(s_wsbuild, s_wsbuild + s_wsbuild_done_n, s_wsbuild_done);
}
