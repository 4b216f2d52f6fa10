// Goes when the widescreen scene builder lands: no view placement, nothing drawn, no scene ready.
#include <cstdint>

#include "display/widescreen_scene.h"
#include "host/presentation_services.h"

// The capture hooks place objects against the view's left edge; without the builder it is 0.
int ws_view_left(int) { return 0; }

int engine_view_capture(engine_view* view) {
    if (view != nullptr) *view = engine_view{};
    return 0;
}

void native_render_scene_invalidate(void) {}
void native_render_wide_bg(uint32_t*, int, int) {}
void native_render_effects_43(uint32_t*, int) {}
const fx_frame* native_render_fx_frame(void) { return nullptr; }
int native_render_scene_ready(void) { return 0; }
const scene* native_render_scene(void) { return nullptr; }
void native_render_scene_yrange(int* top, int* bottom) {
    if (top != nullptr) *top = 0;
    if (bottom != nullptr) *bottom = 0;
}
