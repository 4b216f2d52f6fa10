// The control channel's read-only views of the running game: "/state", "/fb.ppm" and "/fb.bin",
// "/breaks". "/state" and the frame are read on the main thread between frames (through its
// queue), so each is one consistent instant; "/breaks" reads the debugger under its own locks.
#pragma once

#include "control/inspection_text.h"
#include "kestov/http_server.hpp"

namespace tolvercast::control {

// The sources of "/state", read now; main thread (or with the game's threads parked).
StateView gather_state();

kestov::http::Response route_state();
// ppm: "/fb.ppm", else "/fb.bin".
kestov::http::Response route_framebuffer(bool ppm);
kestov::http::Response route_breaks();
// The control page at "/".
kestov::http::Response route_page();

// The route table's handlers; none reads the request.
kestov::http::Response route_state(const kestov::http::Request& request);
kestov::http::Response route_fb_ppm(const kestov::http::Request& request);
kestov::http::Response route_fb_bin(const kestov::http::Request& request);
kestov::http::Response route_breaks(const kestov::http::Request& request);
kestov::http::Response route_page(const kestov::http::Request& request);

}  // namespace tolvercast::control
