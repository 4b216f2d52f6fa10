// The level-select panel reads the start level that the bring-up holds, which links the whole
// bring-up into the test program; these are what the bring-up itself calls in the program. The
// panel's tests never start a machine, so none of them is called.
#include "display/widescreen_scene.h"
#include "frame/frame_services.h"
#include "host/presentation.h"
#include "native/widescreen_capture_hooks.h"

int hw_running = 0;
int hw_init(const char*, const char* const*, int) { return -1; }
void hw_fini(void) {}
uint32_t* hw_get_framebuffer(void) { return nullptr; }
int hw_output_width(void) { return 352; }
int ws_view_left(int) { return 0; }
int engine_view_capture(engine_view* view) {
    if (view != nullptr) *view = engine_view{};
    return 0;
}
int pc_pause_open_options(void) { return 0; }
