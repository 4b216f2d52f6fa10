// The control channel's read-only views of the running game: "/state", "/fb.ppm" and "/fb.bin",
// "/breaks". They run on the HTTP workers and read their sources without a lock: a best-effort
// snapshot, not one consistent instant.
#pragma once

#include "control/inspection_text.h"
#include "kestov/http_server.hpp"

namespace tolvercast::control {

// The sources of "/state", read now.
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
