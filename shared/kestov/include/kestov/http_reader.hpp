#pragma once

// Reading one request from a connected socket, used by the HTTP server's
// workers. The head parser is separate from the receiving so that it can be
// driven without a socket.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestov/http_options.hpp"
#include "kestov/http_request.hpp"

namespace kestov::http {

// How a read ended when it failed: the error reply to send.
struct ReadResult {
    int status = 400;
    std::string reason = "Bad Request";
    std::string message;
};

// Receives one request within the option limits. False with `outcome` set
// when the request is incomplete, too large or malformed.
bool read_request(int socket, const ServerOptions& options, Request& request, ReadResult& outcome);

namespace detail {

using Clock = std::chrono::steady_clock;

// Receives up to 2,048 more bytes into `buffer`; false with `outcome` set
// when the peer closed, the receive timed out or failed.
bool read_more(int socket, std::string& buffer, ReadResult& outcome);

// read_more once bytes (or the peer's end) have come, waiting at most for what is left of `deadline` and 5 s
// (408 after). When `stop` (a descriptor, or -1 for none) becomes readable first: 503 "server is stopping".
bool receive_before(int socket, std::string& buffer, ReadResult& outcome, Clock::time_point deadline, int stop = -1);

// The rest of a request whose head (`head_size` bytes) is at the start of `buffer` and has been parsed: receives
// the body into `request` before `deadline` (and the stop, as receive_before), or with options.read_body false does
// not wait for it.
bool read_request_body(int socket, const ServerOptions& options, std::string& buffer, std::size_t head_size,
                       std::uint64_t content_length, Clock::time_point deadline, Request& request, ReadResult& outcome,
                       int stop = -1);

// The end of a request head: the blank line.
inline constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Most header fields a head may have; more are refused with 431.
inline constexpr std::size_t kMaxHeaderFields = 100;

// Follows one head as it arrives, for every reader of heads: each look searches only what came since the last
// (with the bytes before it that may begin the head's end), finds where the head ends, and refuses at once a head
// past the limit (431) and a line feed without its carriage return (400), so neither waits for more.
class HeadScan {
public:
    enum class State { incomplete, complete, refused };

    // `received`: all bytes received so far on the connection, the last look's among them.
    State look(std::string_view received, std::size_t max_header_bytes, ReadResult& outcome);
    // Once complete: the head's size, blank line included.
    std::size_t head_size() const { return head_size_; }

private:
    std::size_t searched_ = 0;
    std::size_t head_size_ = 0;
};

// True when `received`, a request or the start of one, asks with HEAD: every reply to it is the head alone.
bool asks_head_only(std::string_view received);

// Parses a complete head (request line through the blank line, CR LF CR LF included): fills method, target and
// the kept header fields of `request`, and `content_length`. False with `outcome` set on a malformed head: a
// request line other than method SP target SP version with a token for the method and a target of the bytes RFC 9112
// allows (400), or with a version other than HTTP/1.0 and HTTP/1.1 (505); a bare line feed; a field line with an empty
// name or a name that is no token (so also a fold, or a blank before the colon); a value with a control byte other than
// a tab (a bare carriage return, NUL, ...); an invalid Content-Length or Transfer-Encoding; more than kMaxHeaderFields
// fields (431).
bool parse_request_head(std::string_view head, Request& request, std::uint64_t& content_length, ReadResult& outcome);

// Decodes one form component ("+" to space, %XX escapes) into `out`;
// false on a bad escape.
bool decode_form_component(std::string_view component, std::string& out);

}  // namespace detail
}  // namespace kestov::http
