/*
 * Owns the single static 352 x 282 frame and hands out its pointer.
 */
#include "display/framebuffer.h"

#include "display/display_decoder.h"

namespace {

uint32_t s_frame[kDisplayWidth * kDisplayLines];

}  // namespace

uint32_t* hw_get_framebuffer(void) { return s_frame; }
