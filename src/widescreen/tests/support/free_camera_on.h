// The real free camera switched on as the player does in gameplay with the sprite renderer, over
// the game view in guest memory (which must be valid); the flow mode and renderer setting are put
// back afterwards.
#pragma once

#include <cstdint>

#include "app/pc_config.h"
#include "machine/machine_state.h"
#include "widescreen/free_camera.h"

namespace widescreen_test {

inline void switch_free_camera_on() {
    pc_freecam_reset();
    const uint32_t mode = g_state.mode;
    g_state.mode = 2;
    pc_cfg_set("renderer", "tolren");
    pc_freecam_debug(0, 0);
    pc_cfg_set("renderer", nullptr);
    g_state.mode = mode;
}

}  // namespace widescreen_test
