// The once-per-frame hand-over of the capture tables to the renderer. Its own file, so that tests
// of the rooms that call it can link a stand-in instead.
#include <algorithm>
#include <cstring>

#include "native/widescreen_capture.h"

namespace {

template <typename T, int N>
void promote(const T (&pending)[N], int pending_n, T (&done)[N], int* done_n) {
    const int n = std::clamp(pending_n, 0, N);
    std::copy(pending, pending + n, done);
    *done_n = n;
}

void banner_off() {
    s_banner_active = 0;
    s_tel_active = 0;
    s_txt_active = 0;
}

}  // namespace

void native_ws_promote(void) {
    promote(s_wsobj, s_wsobj_n, s_wsobj_done, &s_wsobj_done_n);
    promote(s_wschar, s_wschar_n, s_wschar_done, &s_wschar_done_n);
    promote(s_wsbuild, s_wsbuild_n, s_wsbuild_done, &s_wsbuild_done_n);

    if (!s_banner_active) return;
    if (s_banner_fresh) {
        s_banner_objwalk_at = g_diag_objwalk;
        s_banner_fresh = 0;
    } else if (g_diag_objwalk != s_banner_objwalk_at) {
        // The game has walked its objects again, so it no longer draws the banner.
        banner_off();
    }
    const int ttl = s_banner_ttl--;
    if (ttl <= 1) banner_off();
}
