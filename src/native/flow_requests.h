// Flow requests the frame loop serves between frames: here the restart of the current level,
// which the game-over hook and the pause menu ask for.
#pragma once

// Set with a level restart: the next gameplay restart reloads the gameplay overlays, keeping the
// level and the extra-disk flag. The frame loop clears it when it serves the restart.
extern int g_pc_restart_reinit;

// Restart the current level: gameplay entry $577000, mode 2, a gameplay restart pending, and
// the overlays reloaded for it.
void pc_request_level_restart(void);
