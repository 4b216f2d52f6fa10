// The program's version and update check, which the pause menu, the frame loop and the control
// channel's update route reach; the program room above the shell defines them.
#include "control/control_services.h"
#include "frame/frame_services.h"
#include "menus/menu_services.h"

const char* pc_version(void) { return "0.0.0"; }
PcUpdateView pc_update_view(void) { return PcUpdateView{}; }
void pc_update_tick(void) {}
int pc_update_state(void) { return 0; }
const char* pc_update_line(void) { return ""; }
void pc_update_report(const char*, const char*) {}
