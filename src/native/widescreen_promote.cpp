// The once-per-frame hand-over of the capture tables to the renderer.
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
    g_banner_active = 0;
    g_tel_active = 0;
    g_txt_active = 0;
}

}  // namespace

void native_ws_promote(void) {
    promote(g_wsobj, g_wsobj_n, g_wsobj_done, &g_wsobj_done_n);
    promote(g_wschar, g_wschar_n, g_wschar_done, &g_wschar_done_n);
    promote(g_wsbuild, g_wsbuild_n, g_wsbuild_done, &g_wsbuild_done_n);

    if (!g_banner_active) return;
    if (g_banner_fresh) {
        g_banner_objwalk_at = g_diag_objwalk;
        g_banner_fresh = 0;
    } else if (g_diag_objwalk != g_banner_objwalk_at) {
        // The game has walked its objects again, so it no longer draws the banner.
        banner_off();
    }
    const int ttl = g_banner_ttl--;
    if (ttl <= 1) banner_off();
}
