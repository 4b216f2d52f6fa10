#include "menus/tests/support/menu_standins.h"

#include "frame/bringup.h"
#include "frame/frame_services.h"
#include "host/host_input.h"
#include "menus/menu_services.h"

namespace menu_test {
Services& services() {
    static Services s;
    return s;
}
}  // namespace menu_test

using menu_test::services;

int hw_pad_count(void) { return services().pads; }
const char* pc_version(void) { return "0.5.0"; }
// The copy the real update check takes under its lock, with the texts cut to its buffers.
PcUpdateView pc_update_view(void) {
    PcUpdateView view{};
    view.state = services().update_state;
    services().update_latest.copy(view.latest, sizeof view.latest - 1);
    services().update_line.copy(view.line, sizeof view.line - 1);
    return view;
}
int pc_update_state(void) { return services().update_state; }
const char* pc_update_line(void) { return services().update_line.c_str(); }
void hw_widescreen_refresh(void) { ++services().widescreen_refreshes; }
void hw_fullscreen_refresh(void) { ++services().fullscreen_refreshes; }
void hw_speed_refresh(void) { ++services().speed_refreshes; }
// The bring-up's cold restart needs the whole machine; the menu only has to ask for it.
void pc_request_cold_restart(void) { ++services().cold_restarts; }
