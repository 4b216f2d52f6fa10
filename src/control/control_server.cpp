#include "control/control_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "frame/flow_asks.h"
#include "frame/frame_loop.h"
#include "frame/game_thread.h"
#include "host/presentation.h"
#include "kestov/http_request.hpp"
#include "runtime/rt_host.h"

namespace tolvercast::control {
namespace {

std::unique_ptr<kestov::http::Server> s_server;
std::atomic<int> s_port{0};

std::atomic<bool> s_main_known{false};
std::thread::id s_main_thread;

// Work waiting for the main thread and the reply its worker waits for. Whoever takes it off the
// queue answers it: the main thread by running it, the stop with 503, the worker itself when it gives
// up. The worker holds it too, so dropping it from the queue alone would leave the worker waiting.
struct Work {
    explicit Work(std::function<Response()> work) : run(std::move(work)) {}
    std::function<Response()> run;
    std::promise<Response> reply;
};
using WorkPtr = std::shared_ptr<Work>;
std::mutex s_queue_mutex;
std::deque<WorkPtr> s_queue;
std::atomic<bool> s_closing{false};
bool s_serving = false;  // main thread only
std::atomic<bool> s_stop_asked{false};

constexpr auto kMainThreadWait = std::chrono::seconds(2);

bool on_main() { return s_main_known.load() && std::this_thread::get_id() == s_main_thread; }

Response busy() { return Response::text(503, "Service Unavailable", "main thread busy\n"); }

void run_work(Work& work) {
    try {
        work.reply.set_value(work.run());
    } catch (...) {
        work.reply.set_exception(std::current_exception());  // the server makes it a 500
    }
}

// From now on nothing serves the queue: what waits in it is answered 503 at once, and what comes
// later is refused before it is queued.
void close_queue() {
    std::deque<WorkPtr> left;
    {
        std::lock_guard lock(s_queue_mutex);
        s_closing.store(true);
        left.swap(s_queue);
    }
    for (const WorkPtr& work : left) work->reply.set_value(busy());
}

std::string_view trimmed_start(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r' || text.front() == '\f' || text.front() == '\v')) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

// ---- Query functions ----------------------------------------------------------------------------

namespace {

// The value of the first field called `name`, or none when the query has no such field.
std::optional<std::string> field(const std::vector<kestov::http::FormField>& fields, std::string_view name) {
    for (const auto& f : fields) {
        if (f.name == name) return f.value;
    }
    return std::nullopt;
}

}  // namespace

std::string parameter(const Request& request, std::string_view name) {
    std::vector<kestov::http::FormField> fields;
    std::string error;
    if (!kestov::http::parse_form_urlencoded(request.query(), fields, error)) return {};
    return field(fields, name).value_or(std::string());
}

bool has(const Request& request, std::string_view name) { return !parameter(request, name).empty(); }

uint32_t hex(const Request& request, std::string_view name) {
    const std::string value = parameter(request, name);
    return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
}

int number(const Request& request, std::string_view name, int fallback) {
    const std::string value = parameter(request, name);
    if (value.empty()) return fallback;
    return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

Buttons buttons_from(const Request& request) {
    const auto flag = [&request](std::string_view key) -> uint8_t {
        const std::string value = parameter(request, key);
        return !value.empty() && std::strtol(value.c_str(), nullptr, 10) != 0 ? 1 : 0;
    };
    Buttons b;
    b.u = flag("u");
    b.d = flag("d");
    b.l = flag("l");
    b.r = flag("r");
    b.fire = flag("fire");
    b.interact = flag("interact");
    b.drop = flag("drop");
    b.hop = flag("hop");
    return b;
}

bool hex_fits(std::string_view text) {
    const std::string value(text);
    errno = 0;
    const unsigned long long read = std::strtoull(value.c_str(), nullptr, 16);
    // strtoull takes a minus sign as negation: "-1" is all ones, not a small number.
    return errno != ERANGE && read <= UINT32_MAX && trimmed_start(text).substr(0, 1) != "-";
}

bool number_fits(std::string_view text) {
    const std::string value(text);
    errno = 0;
    const long long read = std::strtoll(value.c_str(), nullptr, 10);
    return errno != ERANGE && read >= INT_MIN && read <= INT_MAX;
}

bool number_whole(std::string_view text, int base) {
    const std::string value(text);
    char* end = nullptr;
    errno = 0;
    if (base == 16) {
        static_cast<void>(std::strtoull(value.c_str(), &end, 16));
    } else {
        static_cast<void>(std::strtoll(value.c_str(), &end, 10));
    }
    // No digit read leaves the end at the start; a partial number leaves it before the end.
    return end != value.c_str() && end == value.c_str() + value.size();
}

namespace {

Response bad_encoding() { return Response::text(400, "Bad Request", "the query has an invalid percent-encoding\n"); }

Response refusal(std::string_view name, const char* why) {
    return Response::text(400, "Bad Request", formatted("%.*s %s\n", static_cast<int>(name.size()), name.data(), why));
}

}  // namespace

bool refused_number(const Request& request, std::initializer_list<std::string_view> hex_names,
                    std::initializer_list<std::string_view> decimal_names, Response& reply) {
    std::vector<kestov::http::FormField> fields;
    std::string error;
    if (!kestov::http::parse_form_urlencoded(request.query(), fields, error)) {
        // Read as absent, a number would fall back to its default: the route would do what was not asked.
        reply = bad_encoding();
        return true;
    }
    const auto refused = [&](std::string_view name, int base) {
        const std::optional<std::string> value = field(fields, name);
        if (!value || value->empty()) return false;  // an empty value counts as absent: the route's default
        if (!number_whole(*value, base)) {
            reply = refusal(name, base == 16 ? "is not a hexadecimal number" : "is not a decimal number");
            return true;
        }
        if (!(base == 16 ? hex_fits(*value) : number_fits(*value))) {
            reply = refusal(name, "does not fit");
            return true;
        }
        return false;
    };
    for (const std::string_view name : hex_names) {
        if (refused(name, 16)) return true;
    }
    for (const std::string_view name : decimal_names) {
        if (refused(name, 10)) return true;
    }
    return false;
}

std::string formatted(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return {};
    return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

std::string json_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// ---- Guard and dispatch ---------------------------------------------------------------------------

kestov::http::ServerOptions server_options(uint16_t port) {
    kestov::http::ServerOptions options;
    options.port = port;
    options.exposure = kestov::http::Loopback;
    options.max_header_bytes = 16384;
    options.max_body_bytes = 1048576;
    options.max_clients = 8;
    // Connections whose request has not arrived (idle ones a browser opens ahead, slow clients) wait without a
    // worker, so the eight workers stay free for requests that have.
    options.max_waiting = 64;
    // A crowd of clients let go and reconnecting at once must not fill it: a dropped connection waits a second.
    options.backlog = 256;
    // No route reads a body: a client still sending one cannot hold a worker.
    options.read_body = false;
    return options;
}

std::string_view referer_origin(std::string_view referer) {
    const size_t scheme = referer.find("://");
    if (scheme == std::string_view::npos) return {};
    const size_t end = referer.find_first_of("/?#", scheme + 3);
    return referer.substr(0, end);
}

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&lower](char x, char y) { return lower(x) == lower(y); });
}

// The names the channel answers to: 127.0.0.1 and localhost with its port, and on port 80 also without one, as
// browsers and curl write the default port's host. Host names compare without case.
bool local_authority(std::string_view authority, int port) {
    for (const char* name : {"127.0.0.1", "localhost"}) {
        if (same_ignoring_case(authority, formatted("%s:%d", name, port))) return true;
        if (port == 80 && same_ignoring_case(authority, name)) return true;
    }
    return false;
}

bool local_origin(std::string_view origin, int port) {
    constexpr std::string_view kScheme = "http://";
    return origin.substr(0, kScheme.size()) == kScheme && local_authority(origin.substr(kScheme.size()), port);
}

}  // namespace

bool refused_by_guard(const Request& request, int port, Response& reply) {
    const auto refuse = [&reply](const char* why) {
        reply = Response::text(403, "Forbidden", formatted("forbidden: %s\n", why));
        return true;
    };
    if (!request.host || !local_authority(*request.host, port)) {
        return refuse("Host must be 127.0.0.1 or localhost with the channel's port");
    }
    if (request.origin && !local_origin(*request.origin, port)) {
        return refuse("requests from other origins are not served");
    }
    if (request.sec_fetch_site && (*request.sec_fetch_site == "cross-site" || *request.sec_fetch_site == "same-site")) {
        return refuse("requests from other sites are not served");
    }
    // A browser without Fetch-Metadata may send no Origin on a simple GET, but its Referer still names the page.
    if (request.referer && !local_origin(referer_origin(*request.referer), port)) {
        return refuse("requests from other origins are not served");
    }
    return false;
}

Response route(const Request& request) {
    const std::string_view path = request.path();
    for (const Route& r : routes()) {
        if (r.path != path) continue;
        // Read as absent, a parameter would fall back to its default and the route would do what was
        // not asked (open the menu, release every button): refused before any route runs.
        std::vector<kestov::http::FormField> fields;
        std::string error;
        if (!kestov::http::parse_form_urlencoded(request.query(), fields, error)) return bad_encoding();
        return r.handle(request);
    }
    return Response::text(404, "Not Found", "no such route\n");
}

Response dispatch(const Request& request) {
    Response refusal;
    if (refused_by_guard(request, s_port.load(), refusal)) return refusal;
    return route(request);
}

// ---- The main thread's queue ----------------------------------------------------------------------

void note_main_thread() {
    s_main_thread = std::this_thread::get_id();
    s_main_known.store(true);
}

size_t main_thread_queue_length() {
    std::lock_guard lock(s_queue_mutex);
    return s_queue.size();
}

Response on_main_thread(std::function<Response()> work) {
    if (on_main()) return work();
    auto queued = std::make_shared<Work>(std::move(work));
    std::future<Response> result = queued->reply.get_future();
    {
        // Checked under the queue's lock: work queued just after a stop closed the queue would
        // otherwise wait out its time while the stop waits for this worker.
        std::lock_guard lock(s_queue_mutex);
        if (s_closing.load()) return busy();
        s_queue.push_back(queued);
    }
    if (result.wait_for(kMainThreadWait) == std::future_status::ready) return result.get();
    {
        // Taken back when still queued; once the main thread has it, it runs and its reply is
        // dropped. Never waits on: the main thread may be stopping the server, which waits for us.
        std::lock_guard lock(s_queue_mutex);
        for (auto it = s_queue.begin(); it != s_queue.end(); ++it) {
            if (*it == queued) {
                s_queue.erase(it);
                return busy();
            }
        }
    }
    // Taken meanwhile: by the stop, which answers at once, or by the main thread, which may be long.
    if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return result.get();
    return busy();
}

namespace {

// Runs the queued work in order through `run`, which runs it and says true, or says false and
// leaves it for later.
template <typename Run>
void serve_queue(const Run& run) {
    if (!on_main() || s_serving) return;
    s_serving = true;
    for (;;) {
        WorkPtr work;
        {
            std::lock_guard lock(s_queue_mutex);
            if (s_queue.empty()) break;
            work = std::move(s_queue.front());
            s_queue.pop_front();
        }
        if (!run(*work)) {
            std::lock_guard lock(s_queue_mutex);
            s_queue.push_front(std::move(work));
            break;
        }
    }
    s_serving = false;
    // A stop asked for by queued work, or on another thread, now that no work is running.
    if (s_stop_asked.exchange(false)) pc_control_server_stop();
}

}  // namespace

void serve_main_thread_queue() {
    serve_queue([](Work& work) {
        run_work(work);
        return true;
    });
}

void serve_main_thread_queue_between_frames() {
    // A quick-save or quick-load asked for is served between two coming frames: what was queued
    // behind it waits for it, so that a request sent once /load or /save has answered sees what they did.
    // Never while what they wait behind needs a frame and none runs: the channel always goes on.
    serve_queue([](Work& work) {
        if (pc_flow_asks_channel_waits() != 0) return false;
        run_work(work);
        return true;
    });
}

void serve_main_thread_queue_while_stopped() {
    debug::Debugger* debugger = debug::Debugger::instance();
    if (!on_main() || !debugger->stopped_elsewhere()) return;
    // The stop may end between two pieces of work: what is left waits for the next frame step.
    serve_queue([debugger](Work& work) { return debugger->while_stopped([&work] { run_work(work); }); });
}

void hold_turn_while_stopped() {
    if (!on_main() || !debug::Debugger::instance()->stopped_elsewhere()) return;
    serve_main_thread_queue_while_stopped();
    // The window's close asks for the end, which lets the stopped thread go on to its frame's end.
    hw_poll_window_events();
}

int hold_turn_at_breakpoint() {
    // Stopped on the main thread (in an interrupt handler): the frame loop stands still here.
    if (on_main()) hw_hold_turn();
    return pc_control_paused();
}

Response with_guest_quiet(std::function<Response()> work) {
    Response reply;
    if (debug::Debugger::instance()->while_stopped([&] { reply = work(); })) return reply;
    return on_main_thread(std::move(work));
}

}  // namespace tolvercast::control

// ---- Start and stop -------------------------------------------------------------------------------

namespace {

// exit() runs this before the destructors of everything built before the
// channel started, guest memory and the runtime included.
void stop_at_exit() {
    using namespace tolvercast::control;
    if (on_main() && !s_serving) {
        pc_control_server_stop();
    } else {
        // Stopping here would wait for the worker whose work called exit: leave the server running
        // to the end of the process.
        static_cast<void>(s_server.release());
    }
}

}  // namespace

void pc_control_server_start(void) {
    using namespace tolvercast::control;
    // Read as the command line reads --http; a value that names no port (-1) keeps the channel off.
    const int setting = pc_cfg_port("http", nullptr, 0);
    if (setting <= 0 || s_server) return;
    note_main_thread();

    // The debugger holds the game at a breakpoint and the hold test serves the main thread.
    rt_host_hooks hooks = rt_host();
    hooks.breakpoint_reached = pc_debug_breakpoint_reached;
    hooks.control_paused = hold_turn_at_breakpoint;
    rt_set_host_hooks(&hooks);
    // While the game thread is stopped the main thread's wait for it is a hold's turn: routes that need the main
    // thread are served and the window is heard.
    game_thread_set_wait_hook(hold_turn_while_stopped);

    s_server =
        std::make_unique<kestov::http::Server>(server_options(static_cast<uint16_t>(setting & 0xFFFF)), dispatch);
    if (!s_server->start()) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "control", "cannot listen on port %d", setting);
        s_server.reset();
        return;
    }
    s_port.store(s_server->port());
    s_closing.store(false);
    static const bool exit_hook = std::atexit(stop_at_exit) == 0;
    static_cast<void>(exit_hook);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "control", "control channel on http://127.0.0.1:%d/", setting);
}

void pc_control_server_stop(void) {
    using namespace tolvercast::control;
    if (!on_main() || s_serving) {
        s_stop_asked.store(true);
        return;
    }
    close_queue();
    if (s_server) {
        s_server->stop();
        s_server.reset();
    }
    s_port.store(0);
}

int pc_control_server_port(void) { return tolvercast::control::s_port.load(); }
