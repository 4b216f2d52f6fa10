// The native room's flow hand-offs and override table, as the frame tests need them (the level
// catalogue is the real one). The hand-offs load the real overlay sets from the open (synthetic) disks.
#include "frame/tests/support/service_standins.h"
#include "images/overlay_sets.h"
#include "machine/machine_state.h"
#include "native/flow_handoffs.h"
#include "native/flow_requests.h"
#include "native/override_table.h"
#include "native/wait_idioms.h"
#include "runtime/rt.h"

using frame_test::services;

int g_pc_restart_reinit = 0;

// As the native room's: the queue's retry sets it.
void pc_request_level_restart(void) {
    g_state.gameplay_entry = kGameplayCode;
    g_state.mode = 2;
    g_state.restart_gameplay = 1;
    g_pc_restart_reinit = 1;
}

void pc_register_overrides(void) { ++services().overrides_registered; }

void native_overlay_load(void) {
    ++services().title_loads;
    overlay_load_title();
    g_state.mode = 1;
}

void native_overlay_load_d0(void) {
    ++services().gameplay_loads;
    overlay_load_gameplay();
    g_state.mode = 1;
    rt_activate_image(nullptr, RT_IMAGE_GAMEPLAY);
    pc_register_wait_idioms(4, 0, kRtGuestRamSize);
    // A reload may leave anything in low memory: this one scribbles over $20-$3F so that a test
    // sees what the frame loop keeps.
    if (g_mem != nullptr) {
        for (uint32_t a = 0x20; a < 0x40; ++a) g_mem[a] = 0xEE;
    }
}
