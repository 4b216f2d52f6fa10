// Stand-ins for what the builder and the decoder call in the presentation host and the free
// camera, which this program does not link.
#include "display/framebuffer.h"
#include "widescreen/free_camera.h"
#include "widescreen/tests/support/ws_fixture.h"

uint32_t* hw_get_framebuffer(void) { return ws_test::StandIns::frame; }
int pc_freecam_active(void) { return ws_test::StandIns::freecam_active; }
int pc_freecam_x(void) { return ws_test::StandIns::freecam_x; }
