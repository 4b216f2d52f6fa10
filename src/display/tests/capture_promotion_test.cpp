// The decoder hands the widescreen capture to the renderer once per decoded frame: with the real
// promotion, captures made after a decode reach the renderer at the next one, and the banner's
// lifetime counts decoded frames.
#include <gtest/gtest.h>

#include <cstring>

#include "display/display_decoder.h"
#include "display/tests/support/guest_display.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "native/widescreen_capture.h"
#include "testing/fresh_runtime.h"

namespace {

TEST(CapturePromotionTest, EachDecodedFramePromotesTheCaptureOnce) {
    fresh_runtime();
    std::memset(&g_state, 0, sizeof g_state);
    hw_set_host_hooks(nullptr);
    g_native_render_delay = 0;
    display_test::CopperList(0x8000).end();
    display_test::set_cop1lc(0x8000);

    g_wsobj[1].x = 7;
    g_wsobj_n = 2;
    g_wschar_n = 1;
    g_wsbuild_n = 3;
    g_banner_active = g_banner_fresh = 1;
    g_banner_ttl = 3;
    const uint64_t walks = g_diag_objwalk;

    native_render_frame(0);
    EXPECT_EQ(native_wsobj_count(), 2);
    EXPECT_EQ(native_wschar_count(), 1);
    EXPECT_EQ(native_wsbuild_count(), 3);
    int32_t x = 0;
    EXPECT_EQ(native_wsobj_get(1, &x, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(g_banner_objwalk_at, walks);

    // A capture after the decode waits for the next one.
    g_wsobj_n = 0;
    EXPECT_EQ(native_wsobj_count(), 2);
    native_render_frame(0);
    EXPECT_EQ(native_wsobj_count(), 0);

    // Three decodes: the banner's third promotion ends it.
    EXPECT_EQ(native_wsbanner_get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    native_render_frame(0);
    EXPECT_EQ(native_wsbanner_get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    g_wschar_n = g_wsbuild_n = 0;
    native_ws_promote();
    rt_fini();
}

}  // namespace
