// The table of the game's native overrides, registered once at bring-up.
#pragma once

void pc_register_overrides(void);
