// What the widescreen capture hooks ask above the native room, for tests that register the real
// override table without the presentation host and the scene builder: a 352-pixel output, so the
// hooks keep the game's own visibility tests.
#include "native/widescreen_capture_hooks.h"

int hw_output_width(void) { return 352; }

int ws_view_left(int) { return 0; }
