// The free camera: in gameplay, with a renderer that draws the scene, the bound free-camera
// action lets the directions pan the wide view along the level instead of moving the player. It
// glides back to the game camera from near and fades out and in from far. Changes happen under
// the bindings' input lock (host/input_bindings.h); the readers may run on any thread.
#pragma once

int pc_freecam_active(void);
int pc_freecam_x(void);
int pc_freecam_fade_alpha(void);  // 0-255
int pc_freecam_paused(void);      // on, and the setting freecam_pause holds the game
void pc_freecam_toggle(void);
// The bound free-camera action as held now: a press toggles the camera.
void pc_freecam_action(int held);
void pc_freecam_tick(void);  // once per rendered frame
// For tests: mode 0 toggles; mode 1 moves an active camera by dx.
void pc_freecam_debug(int mode, int dx);
// Off, no glide, no fade, the action released (tests).
void pc_freecam_reset(void);
