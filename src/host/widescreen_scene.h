// The widescreen scene builder's effects frame, as far as the present backend
// sees it: the backend's effects operation receives a pointer to it and the
// SDL backend has no such operation. The layout belongs to the scene builder
// and is defined there.
#pragma once

struct fx_frame;
