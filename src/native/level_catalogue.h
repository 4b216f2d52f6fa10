// The game's levels and worlds as the disks name them.
#pragma once

void pc_preload_all_level_names(void);
int pc_num_levels_ui(void);
