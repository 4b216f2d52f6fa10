#include "control/tests/support/present_standins.h"

#include "host/presentation_services.h"

// The control channel (built elsewhere).
int pc_control_paused(void) { return 0; }
void pc_control_frame(void) {}
