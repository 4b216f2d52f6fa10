// Goes when the run diagnostics land: none runs but the test run's frame limit (setting limit).
#include <cstdint>

#include "app/pc_config.h"
#include "frame/frame_services.h"
#include "host/presentation.h"
#include "host/presentation_services.h"

void hw_testrun_capture(uint32_t, const uint32_t*, int, int) {}

void hw_testrun_script(uint32_t) {
    static bool read = false;
    if (read) return;
    read = true;
    const int limit = pc_cfg_int("limit", 0);
    if (limit > 0) hw_set_frame_limit(limit);
}

void pc_note_frame_phase(void) {}
void pc_note_state_dump(void) {}
void pc_note_frame_signature(void) {}
void pc_lockstep_frame(void) {}
void pc_log_retired_instructions(const char*) {}
