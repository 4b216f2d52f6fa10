// Goes when the title menu lands: the menu is never shown, so the title subtext draws nothing.
#include "native/overlay_text.h"

int g_pc_menu_visible = 0;
int g_menu_continue_x = -1;
int g_menu_continue_y = -1;
int pc_menu_continue_level(void) { return 1; }
