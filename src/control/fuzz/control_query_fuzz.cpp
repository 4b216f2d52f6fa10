// The control channel's reading of outside input: the request guard on the Host, Origin (also read
// as a Referer) and Sec-Fetch-Site fields, and the query functions on the query text. Input: three
// header values and a query, separated by line feeds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/control_server.h"

namespace tolvercast::control {
// No routes here: only the guard and the query functions are fuzzed.
std::span<const Route> routes() { return {}; }
}  // namespace tolvercast::control

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view parts[4];
    for (int i = 0; i < 3; ++i) {
        const size_t end = text.find('\n');
        parts[i] = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    parts[3] = text;
    using namespace tolvercast::control;
    Request request;
    request.target = "/mem?" + std::string(parts[3]);
    if (!parts[0].empty()) request.host = std::string(parts[0]);
    if (!parts[1].empty()) request.origin = std::string(parts[1]);
    if (!parts[2].empty()) request.sec_fetch_site = std::string(parts[2]);
    Response reply;
    refused_by_guard(request, 8080, reply);
    Request referred = request;
    referred.origin.reset();
    if (!parts[1].empty()) referred.referer = std::string(parts[1]);
    refused_by_guard(referred, 8080, reply);
    for (const char* name : {"addr", "len", "val", "frames", "at", "clear", ""}) {
        static_cast<void>(parameter(request, name));
        static_cast<void>(hex(request, name));
        static_cast<void>(number(request, name, 16));
        static_cast<void>(hex_fits(parameter(request, name)));
        static_cast<void>(number_fits(parameter(request, name)));
        static_cast<void>(number_whole(parameter(request, name), 16));
        static_cast<void>(number_whole(parameter(request, name), 10));
    }
    static_cast<void>(buttons_from(request));
    static_cast<void>(refused_number(request, {"addr", "val"}, {"len", "frames"}, reply));
    static_cast<void>(json_escaped(parts[3]));
    static_cast<void>(route(request));
    return 0;
}
