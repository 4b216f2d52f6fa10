/*
 * Replaces the widescreen promotion with a counter in DisplayStandIns::promotions, which reset()
 * sets back to 0.
 */
#include "display/tests/support/display_stand_ins.h"

#include "native/widescreen_capture.h"

void native_ws_promote(void) { ++DisplayStandIns::promotions; }
