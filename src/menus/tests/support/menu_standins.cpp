#include "menus/tests/support/menu_standins.h"

#include "frame/bringup.h"
#include "host/host_input.h"
#include "host/presentation.h"

namespace menu_test {
Services& services() {
    static Services s;
    return s;
}
}  // namespace menu_test

using menu_test::services;

int hw_pad_count(void) { return services().pads; }
void hw_widescreen_refresh(void) { ++services().widescreen_refreshes; }
void hw_fullscreen_refresh(void) { ++services().fullscreen_refreshes; }
void hw_speed_refresh(void) { ++services().speed_refreshes; }
// The bring-up's cold restart needs the whole machine; the menu only has to ask for it.
void pc_request_cold_restart(void) { ++services().cold_restarts; }
