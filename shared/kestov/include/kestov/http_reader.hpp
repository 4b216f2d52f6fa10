#pragma once

// Reading one request from a connected socket, used by the HTTP server's
// workers. The head parser is separate from the receiving so that it can be
// driven without a socket.

#include <chrono>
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
    // Set, also on success, when the client may still be sending what was not read (a head or body
    // that was refused, timed out or not waited for): the server drains it before closing, so that
    // the client sees the reply instead of a reset.
    bool input_left = false;
};

// Receives one request within the option limits. False with `outcome` set
// when the request is incomplete, too large or malformed.
bool read_request(int socket, const ServerOptions& options, Request& request, ReadResult& outcome);

namespace detail {

using Clock = std::chrono::steady_clock;

// Receives up to 2,048 more bytes into `buffer`; false with `outcome` set
// when the peer closed, the receive timed out or failed.
bool read_more(int socket, std::string& buffer, ReadResult& outcome);

// read_more with the socket's receive timeout set to what is left of `deadline`, at most 5 s; 408 once it has
// passed.
bool receive_before(int socket, std::string& buffer, ReadResult& outcome, Clock::time_point deadline);

// The rest of a request whose head (`head_size` bytes) is at the start of `buffer` and has been parsed: receives
// the body into `request` before `deadline`, or with options.read_body false only notes whether some of it has
// not arrived yet.
bool read_request_body(int socket, const ServerOptions& options, std::string& buffer, std::size_t head_size,
                       std::uint64_t content_length, Clock::time_point deadline, Request& request, ReadResult& outcome);

// False with `outcome` set (400) when `received`, a head or the start of one, holds a line feed without a carriage
// return before it: such a head is refused, not read one way or the other. Line feeds before `from` are not
// looked at again.
bool head_lines_end_in_crlf(std::string_view received, ReadResult& outcome, std::size_t from = 0);

// Parses a complete head (request line through the blank line, CR LF CR LF
// included): fills method, target and the kept header fields of `request`,
// and `content_length`. False with `outcome` set on a malformed head, which includes a bare line feed, a field
// line that begins with a blank (an obsolete fold) and a blank between a field name and its colon.
bool parse_request_head(std::string_view head, Request& request, std::uint64_t& content_length, ReadResult& outcome);

// Decodes one form component ("+" to space, %XX escapes) into `out`;
// false on a bad escape.
bool decode_form_component(std::string_view component, std::string& out);

}  // namespace detail
}  // namespace kestov::http
