#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>

#include "kestov/http_reader.hpp"

namespace kestov::http {

namespace {

constexpr std::size_t kReceiveChunk = 2048;
constexpr long long kReceiveLimitMilliseconds = 5000;  // the server's own receive timeout
constexpr std::string_view kLineEnd = "\r\n";
using detail::kHeadEnd;

void fail(ReadResult& outcome, int status, std::string_view reason, std::string_view message) {
    outcome.status = status;
    outcome.reason = reason;
    outcome.message = message;
}

void fail_bad_request(ReadResult& outcome, std::string_view message) { fail(outcome, 400, "Bad Request", message); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// One or more decimal digits fitting in 64 unsigned bits.
bool parse_length(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    std::uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// A field name's characters (RFC 9110 token).
bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// A request target's bytes (RFC 9112, from RFC 3986: the characters of a path, a query and an authority, the "%" of
// an escape, the "*" of OPTIONS): no control byte, blank, byte above 127, nor any of "\"#<>\\^`{|}".
bool is_target_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c != '\0' && std::string_view("-._~%!$&'()*+,;=:@/?[]").find(c) != std::string_view::npos;
}

bool is_target(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_target_char); }

// Visible bytes only: a version holding a blank or a control byte is no version at all, but a request line out of
// shape.
bool is_visible(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// A field value's bytes: visible ones, blanks and bytes above 127; no other control byte (a bare carriage
// return, NUL, DEL): readers disagree on where such a value ends.
bool is_field_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
}

// A Transfer-Encoding value naming at least one coding and only registered ones ("chunked, gzip;q=1"). Anything
// else (empty, an unknown name) is a head another reader may frame another way.
bool names_known_codings(std::string_view value) {
    constexpr std::string_view kKnown[] = {"chunked", "compress", "deflate", "gzip", "x-compress", "x-gzip"};
    bool any = false;
    while (!value.empty()) {
        const auto comma = value.find(',');
        std::string_view element = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        element = trim_blanks(element.substr(0, element.find(';')));
        if (element.empty()) continue;  // an empty list element
        if (std::none_of(std::begin(kKnown), std::end(kKnown),
                         [element](std::string_view known) { return equals_ignoring_case(element, known); })) {
            return false;
        }
        any = true;
    }
    return any;
}

// Keeps a field for the handler; a repeated field is combined with ", ".
void keep_field(std::optional<std::string>& slot, std::string_view value) {
    if (!slot) {
        slot.emplace(value);
    } else {
        slot->append(", ");
        slot->append(value);
    }
}

// False with `outcome` set (400) when `received` holds a line feed without a carriage return before it (at or
// after `from`): such a head is refused, not read one way or the other.
bool head_lines_end_in_crlf(std::string_view received, ReadResult& outcome, std::size_t from = 0) {
    for (auto at = received.find('\n', from); at != std::string_view::npos; at = received.find('\n', at + 1)) {
        if (at > 0 && received[at - 1] == '\r') continue;
        // A line end of the request line or of a field line the standard way, but not ours: the two would disagree
        // on where a field begins.
        fail_bad_request(outcome, at < received.find(kLineEnd) ? "malformed request line" : "malformed request header");
        return false;
    }
    return true;
}

}  // namespace

namespace detail {

bool read_more(int socket, std::string& buffer, ReadResult& outcome) {
    char chunk[kReceiveChunk];
    for (;;) {
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (got == 0) {
            fail_bad_request(outcome, "request ended before it was complete");
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            fail(outcome, 408, "Request Timeout", "request timed out");
        } else {
            fail_bad_request(outcome, "request ended before it was complete");
        }
        return false;
    }
}

HeadScan::State HeadScan::look(std::string_view received, std::size_t max_header_bytes, ReadResult& outcome) {
    const std::size_t from = searched_;
    searched_ = received.size() >= kHeadEnd.size() - 1 ? received.size() - (kHeadEnd.size() - 1) : 0;
    const auto found = received.find(kHeadEnd, from);
    // The whole head once its end has come, else what there is of it so far.
    const std::size_t size = found != std::string_view::npos ? found + kHeadEnd.size() : received.size();
    if (size > max_header_bytes) {
        fail(outcome, 431, "Request Header Fields Too Large", "request headers are too large");
        return State::refused;
    }
    if (!head_lines_end_in_crlf(received.substr(0, size), outcome, from)) return State::refused;
    if (found == std::string_view::npos) return State::incomplete;
    head_size_ = size;
    return State::complete;
}

bool asks_head_only(std::string_view received) { return received.substr(0, 5) == "HEAD "; }

bool parse_request_head(std::string_view head, Request& request, std::uint64_t& content_length, ReadResult& outcome) {
    const auto head_end = head.find(kHeadEnd);
    const auto line_end = head.find(kLineEnd);
    if (head_end == std::string_view::npos || line_end == std::string_view::npos) {
        fail_bad_request(outcome, "malformed request line");
        return false;
    }
    if (!head_lines_end_in_crlf(head.substr(0, head_end + kHeadEnd.size()), outcome)) return false;

    // Request line: method SP target SP version, each separator a single space; the method a token and the target
    // without a byte the standard leaves out of one, so that no other reader could split or read it another way.
    const std::string_view line = head.substr(0, line_end);
    const auto first_space = line.find(' ');
    const auto second_space = first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
    if (second_space == std::string_view::npos || !is_token(line.substr(0, first_space)) ||
        !is_target(line.substr(first_space + 1, second_space - first_space - 1)) ||
        !is_visible(line.substr(second_space + 1))) {
        fail_bad_request(outcome, "malformed request line");
        return false;
    }
    const std::string_view version = line.substr(second_space + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        fail(outcome, 505, "HTTP Version Not Supported", "only HTTP/1.0 and HTTP/1.1 are supported");
        return false;
    }
    request.method.assign(line.substr(0, first_space));
    request.target.assign(line.substr(first_space + 1, second_space - first_space - 1));

    content_length = 0;
    bool have_length = false;
    std::size_t fields = 0;
    for (std::size_t pos = line_end + 2; pos < head_end;) {
        const auto next = head.find(kLineEnd, pos);  // at head_end at the latest
        const std::string_view line = head.substr(pos, next - pos);
        pos = next + 2;
        if (++fields > kMaxHeaderFields) {
            fail(outcome, 431, "Request Header Fields Too Large", "too many request header fields");
            return false;
        }

        // The name a token right up to its colon (so no fold, which another reader would join to the line before,
        // and no blank before the colon); the value without control bytes.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)) ||
            !is_field_value(line.substr(colon + 1))) {
            fail_bad_request(outcome, "malformed request header");
            return false;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim_blanks(line.substr(colon + 1));

        if (equals_ignoring_case(name, "Content-Length")) {
            std::uint64_t length = 0;
            if (!parse_length(value, length) || (have_length && length != content_length)) {
                fail_bad_request(outcome, "invalid Content-Length");
                return false;
            }
            content_length = length;
            have_length = true;
        } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
            if (!names_known_codings(value)) {
                fail_bad_request(outcome, "invalid Transfer-Encoding");
            } else {
                fail(outcome, 501, "Not Implemented", "Transfer-Encoding is not supported");
            }
            return false;
        } else if (equals_ignoring_case(name, "Host")) {
            keep_field(request.host, value);
        } else if (equals_ignoring_case(name, "Origin")) {
            keep_field(request.origin, value);
        } else if (equals_ignoring_case(name, "Sec-Fetch-Site")) {
            keep_field(request.sec_fetch_site, value);
        } else if (equals_ignoring_case(name, "Referer")) {
            keep_field(request.referer, value);
        }
    }
    return true;
}

}  // namespace detail

namespace detail {

bool receive_before(int socket, std::string& buffer, ReadResult& outcome, Clock::time_point deadline, int stop) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            fail(outcome, 408, "Request Timeout", "request timed out");
            return false;
        }
        // Every wait lasts at most 5 s, and never past the deadline.
        pollfd ready[2] = {{socket, POLLIN, 0}, {stop, POLLIN, 0}};
        const int got = ::poll(ready, 2, static_cast<int>(std::min<long long>(left, kReceiveLimitMilliseconds)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            fail_bad_request(outcome, "request ended before it was complete");
            return false;
        }
        if (ready[1].revents != 0) {
            fail(outcome, 503, "Service Unavailable", "server is stopping");
            return false;
        }
        if (got == 0) {
            fail(outcome, 408, "Request Timeout", "request timed out");
            return false;
        }
        return read_more(socket, buffer, outcome);
    }
}

bool read_request_body(int socket, const ServerOptions& options, std::string& buffer, std::size_t head_size,
                       std::uint64_t content_length, Clock::time_point deadline, Request& request, ReadResult& outcome,
                       int stop) {
    const auto body_size = static_cast<std::size_t>(content_length);
    if (!options.read_body) return true;
    while (buffer.size() - head_size < body_size) {
        if (!receive_before(socket, buffer, outcome, deadline, stop)) return false;
    }
    request.body.assign(buffer, head_size, body_size);
    return true;
}

}  // namespace detail

bool read_request(int socket, const ServerOptions& options, Request& request, ReadResult& outcome) {
    std::string buffer;
    buffer.reserve(std::min<std::size_t>(options.max_header_bytes, kReceiveChunk));
    // One deadline for the whole request: each receive waits at most for what is left of it.
    const auto deadline = detail::Clock::now() + std::chrono::milliseconds(std::max(options.request_timeout_ms, 1));

    detail::HeadScan scan;
    for (;;) {
        if (!detail::receive_before(socket, buffer, outcome, deadline)) return false;
        const detail::HeadScan::State state = scan.look(buffer, options.max_header_bytes, outcome);
        if (state == detail::HeadScan::State::refused) return false;
        if (state == detail::HeadScan::State::complete) break;
    }
    const std::size_t head_size = scan.head_size();
    std::uint64_t content_length = 0;
    if (!detail::parse_request_head(std::string_view(buffer).substr(0, head_size), request, content_length, outcome)) {
        return false;
    }
    if (content_length > options.max_body_bytes) {
        fail(outcome, 413, "Content Too Large", "request body is too large");
        return false;
    }
    return detail::read_request_body(socket, options, buffer, head_size, content_length, deadline, request, outcome);
}

}  // namespace kestov::http
