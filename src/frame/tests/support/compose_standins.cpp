// Quiet stand-ins for what the presentation host and the decoder call in components not built
// yet, for the compose goldens: the real decoder renders and the real host composes. The rest are
// in quiet_present_standins.cpp, which the control room's tests share.
#include "host/presentation_services.h"

int g_level_select_visible = 0;

namespace {
uint32_t s_presented = 0;
uint32_t s_game = 0;
}  // namespace

void pc_count_presented_frame(void) {
    ++s_presented;
    ++s_game;
}
void pc_count_skipped_frame(void) { ++s_game; }
uint32_t pc_presented_frame_num(void) { return s_presented; }
uint32_t pc_game_frame_num(void) { return s_game; }

int pc_control_paused(void) { return 0; }
void hw_testrun_capture(uint32_t, const uint32_t*, int, int) {}
void pc_control_frame(void) {}
void pc_note_frame_phase(void) {}
void pc_note_state_dump(void) {}
void pc_note_frame_signature(void) {}
void pc_lockstep_frame(void) {}
void hw_testrun_script(uint32_t) {}
