/*
 * Answers the HUD's host queries from one shared Host record that tests set and read back; each
 * reported rectangle is appended in call order.
 */
#include "menus/tests/support/hud_standins.h"

#include "host/presentation.h"

namespace hud_test {
Host& host() {
    static Host h;
    return h;
}
}  // namespace hud_test

HwPerfAverages g_hw_perf{};
int g_hw_perf_overlay = 0;
int hw_ffwd_active(void) { return hud_test::host().ffwd; }
int pc_freecam_active(void) { return hud_test::host().freecam; }
void hw_overlay_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
    hud_test::host().rects.push_back({x, y, width, height});
}
