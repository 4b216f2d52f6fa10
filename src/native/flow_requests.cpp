/*
 * Sets the shared state so gameplay restarts at its code entry in mode 2, and raises the reinit
 * flag.
 */
#include "native/flow_requests.h"

#include "images/overlay_sets.h"
#include "machine/machine_state.h"

int g_pc_restart_reinit = 0;

void pc_request_level_restart(void) {
    g_state.gameplay_entry = kGameplayCode;
    g_state.mode = 2;
    g_state.restart_gameplay = 1;
    g_pc_restart_reinit = 1;
}
