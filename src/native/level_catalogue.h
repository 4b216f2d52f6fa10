// The level and world catalogue: the level names read from the disks and the counts the menus
// and the frame loop show. Declared here for its callers; defined with the catalogue.
#pragma once

// Reads the catalogue from the disks once; nothing when it is done, in progress, or there is no
// guest memory.
void pc_preload_all_level_names(void);
// The number of levels level select offers.
int pc_num_levels_ui(void);
