// The game frame the decoder draws into: 352 x 282 ARGB words, row stride 352. The present step
// composes the output frame from it.
#pragma once

#include <cstdint>

uint32_t* hw_get_framebuffer(void);
