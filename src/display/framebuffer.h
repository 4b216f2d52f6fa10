// The game frame the decoder draws into: 352 x 282 ARGB words, row stride 352. The presentation
// host owns it; declared here for the decoder, defined with the host.
#pragma once

#include <cstdint>

uint32_t* hw_get_framebuffer(void);
