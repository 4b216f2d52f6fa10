// The game camera's x for the free camera. The free camera sits in the host room, which cannot
// read the game view (native/game_view.h); it asks through this (declared in host/input_services.h).
#include "native/game_view.h"

int pc_freecam_game_view_x(int* x) {
    engine_view view{};
    if (engine_view_capture(&view) == 0) return 0;
    if (x != nullptr) *x = view.camera_x;
    return 1;
}
