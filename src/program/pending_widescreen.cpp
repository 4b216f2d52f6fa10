// Goes when the widescreen capture and renderer land: nothing captured or drawn, no scene ready.
#include <cstdint>

#include "display/widescreen_scene.h"
#include "host/presentation_services.h"
#include "native/widescreen_capture.h"

void native_wsobj_commit_reset(void) {}
void native_lc_text_set(void) {}
void native_ws_promote(void) {}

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
