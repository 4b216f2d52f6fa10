// The level-select panel reads the start level that the bring-up holds, which links the whole
// bring-up into the test program; these are what the bring-up itself calls in the program. The
// panel's tests never start a machine, so none of them is called.
#include "host/presentation.h"
#include "menus/pause_menu.h"

int hw_running = 0;
int hw_init(const char*, const char* const*, int) { return -1; }
void hw_fini(void) {}
int pc_pause_open_options(void) { return 0; }
