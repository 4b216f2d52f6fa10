// Goes when the level-select panel and HUD icons land: never visible, nothing drawn.
#include <cstdint>

#include "host/presentation_services.h"

int g_level_select_visible = 0;
void pc_level_select_overlay(uint32_t*) {}
void pc_hud_icons_overlay(uint32_t*) {}
