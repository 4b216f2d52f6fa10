// What the frame loop calls beside this room: the presentation host, audio output and the free
// camera (host input, which the host room builds).
#pragma once

#include "frame/audio_frame.h"
#include "host/presentation.h"

int pc_freecam_paused(void);  // 1 while the camera is on and holds the game
