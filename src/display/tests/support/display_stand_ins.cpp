#include "display/tests/support/display_stand_ins.h"

#include "display/framebuffer.h"
#include "native/widescreen_capture.h"

uint32_t* hw_get_framebuffer(void) { return DisplayStandIns::frame; }

void native_ws_promote(void) { ++DisplayStandIns::promotions; }
