// The control page served at "/": a fixed HTML document whose script drives the control routes
// from a web browser.
#pragma once

#include <string_view>

namespace tolvercast::control {

std::string_view control_page();

}  // namespace tolvercast::control
