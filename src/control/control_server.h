// The HTTP control channel: the server on the loopback interface, the request guard, the route
// table and its dispatcher, the query functions the routes read their parameters with, and the
// queue that carries a route's work to the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "control/input_script.h"
#include "kestov/http_server.hpp"

namespace tolvercast::control {

using kestov::http::Request;
using kestov::http::Response;

// One route: the path compared byte for byte with the request's path, and its handler, which
// runs on a server worker thread.
struct Route {
    std::string_view path;
    Response (*handle)(const Request& request);
};

// Every route of the channel (control_routes.cpp), in table order.
std::span<const Route> routes();

// The options the channel's server runs with on `port`: eight workers, 64 waiting places, a listen backlog
// of 256, no request body read.
kestov::http::ServerOptions server_options(uint16_t port);
// The server's handler: the guard, then the route.
Response dispatch(const Request& request);
// The route for the request's path, or 404 "no such route\n"; no guard. A query with a bad
// percent-escape is 400 on every route, before the route runs.
Response route(const Request& request);
// A 403 reply when the request comes from a web page of another site or names another host
// (DNS rebinding): Host must be 127.0.0.1:<port> or localhost:<port> (on port 80 also without the
// port, as clients write the default port; host names without case), an Origin and the origin of
// a Referer must be one of the two matching http origins, and Sec-Fetch-Site must not be
// cross-site or same-site.
bool refused_by_guard(const Request& request, int port, Response& reply);
// The scheme, host and port of a Referer URL (everything before its path, query or fragment);
// empty when it names no scheme.
std::string_view referer_origin(std::string_view referer);

// Routes the inspection routes share.
Response route_key(const Request& request);
Response route_break(const Request& request);
// The pause menu's view as JSON, without a line feed: {"open":false} when it is closed.
std::string menu_view_json();

// ---- Query functions ----------------------------------------------------------------------------

std::string parameter(const Request& request, std::string_view name);
bool has(const Request& request, std::string_view name);
uint32_t hex(const Request& request, std::string_view name);
int number(const Request& request, std::string_view name, int fallback);
Buttons buttons_from(const Request& request);
// False when the value is present but its number does not fit: above 32 bits for hexadecimal,
// outside int for decimal. Such values are refused, never cut.
bool hex_fits(std::string_view text);
bool number_fits(std::string_view text);
// True when the whole text is one number in base 16 or 10 as strtoul and strtol read it (leading
// blanks, a sign, and in base 16 a "0x", allowed); false for empty, partial ("12x") or other text.
bool number_whole(std::string_view text, int base);
// A 400 for the first named parameter that has a value but no whole number ("<name> is not a
// hexadecimal number\n", "<name> is not a decimal number\n") or does not fit ("<name> does not
// fit\n"), and for a query that does not decode; absent ones, and empty ones, which count as
// absent, are the route's business. A route checks before it changes anything.
bool refused_number(const Request& request, std::initializer_list<std::string_view> hex_names,
                    std::initializer_list<std::string_view> decimal_names, Response& reply);

// printf into at most 4,095 characters; a formatting error gives an empty text.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A text escaped for a JSON string value.
std::string json_escaped(std::string_view text);

// ---- The main thread's queue ----------------------------------------------------------------------

// Runs `work` where no guest code runs meanwhile: at once while a thread is parked at a
// breakpoint stop, else on the main thread as on_main_thread does. For what the executor reads
// as it runs (its breakpoint table, its instruction ring).
Response with_guest_quiet(std::function<Response()> work);
// Runs `work` on the main thread (between frame steps, or inside a hold) and returns its reply;
// 503 "main thread busy\n" when it has not run within about 2 s, and at once when the channel
// stops meanwhile or has stopped. On the main thread itself the work runs at once.
Response on_main_thread(std::function<Response()> work);
// Runs the queued work; main thread only (the calls outside it do nothing).
void serve_main_thread_queue();
// The same between two frames, in order with the quick-save and quick-load: while one is pending that the
// coming frame steps serve (pc_flow_asks_channel_waits) the work waits (its worker too), so a request sent after
// /load or /save has answered sees and changes the loaded game and is not in the save. For the once-per-frame call:
// in a hold no save or load is served until the game goes on, and serve_main_thread_queue runs everything.
void serve_main_thread_queue_between_frames();
// The same while another thread is stopped at a breakpoint, each piece of work with that thread
// parked (the main thread's wait for the game thread calls it); nothing otherwise.
void serve_main_thread_queue_while_stopped();
// One turn of the main thread's hold while another thread is stopped at a breakpoint (its wait for
// that thread): the queue as above and the window's events; nothing otherwise.
void hold_turn_while_stopped();
// The breakpoint hold's test on the thread that stopped; stopped on the main thread, one turn of the
// frame loop's hold (hw_hold_turn) first. 1 while the hold goes on.
int hold_turn_at_breakpoint();
// Marks the calling thread as the main thread.
void note_main_thread();
// How many pieces of work wait for the main thread now.
size_t main_thread_queue_length();

}  // namespace tolvercast::control

// Starts the channel when the setting http names a port (pc_cfg_port: decimal, 1 to 65535).
void pc_control_server_start(void);
// Stops the channel: work waiting for the main thread is answered 503 at once and work that comes
// later is refused, then the running requests are waited for. Main thread, as soon as the program
// has decided to end (before guest memory and the runtime go); a stop asked for on another thread
// is left to the main thread.
void pc_control_server_stop(void);
// The port the channel listens on, or 0.
int pc_control_server_port(void);
// Where the /key route's presses and releases go (SDL keycodes); installed at start by the
// program's input routing, which sits above this room. Without one the route changes nothing.
void pc_control_set_key_handler(void (*handler)(int32_t keycode, int down));
