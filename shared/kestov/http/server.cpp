// The support library's embedded HTTP server: the wire format of replies, the workers, start and stop. The
// acceptor's scheduling, and how every connection ends, are in acceptor.cpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "server_parts.hpp"

namespace kestov::http {

Response Response::text(int status, std::string reason, std::string body) {
    return Response{status, std::move(reason), "text/plain; charset=utf-8", std::move(body), {}};
}

Response Response::json(int status, std::string reason, std::string body) {
    return Response{status, std::move(reason), "application/json", std::move(body), {}};
}

Response Response::binary(int status, std::string reason, std::string content_type, std::string body) {
    return Response{status, std::move(reason), std::move(content_type), std::move(body), {}};
}

// Only the path is stored here, and the body stays empty. The file is opened only when
// send_response writes the reply, so a missing or non-regular file is found then, and the reply is
// dropped without sending a byte.
Response Response::file(int status, std::string reason, std::string content_type, std::string path) {
    return Response{status, std::move(reason), std::move(content_type), {}, std::move(path)};
}

namespace detail {

namespace {

constexpr std::string_view kLogName = "http";

}  // namespace

void log_line(Level level, const std::string& text) { kestov::log(level, kLogName, text); }

std::string socket_error(int err) { return " (socket error " + std::to_string(err) + ")"; }

// The message gets a trailing line feed. "server is stopping" becomes a 19-byte body, and
// Content-Length says so.
Response error_response(int status, std::string reason, const std::string& message) {
    return Response::text(status, std::move(reason), message + "\n");
}

Response stopping_response() { return error_response(503, "Service Unavailable", "server is stopping"); }

}  // namespace detail

namespace {

using detail::error_response;
using detail::kNoSocket;
using detail::log_line;
using detail::ServerState;
using detail::socket_error;
using Clock = detail::Clock;

// Upper bound of the file-streaming buffer. A smaller file allocates only its own size: a
// 1000-byte file reads through a 1000-byte buffer.
constexpr std::size_t kFilePiece = 65536;

bool is_local_network(Exposure exposure) { return exposure == LocalNetwork; }

const char* exposure_word(Exposure exposure) { return is_local_network(exposure) ? "local-network" : "loopback"; }

// Sends every byte of the buffers; false when the peer is gone or a send fails or times out.
bool send_all(int socket, iovec* parts, int count) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. EINTR
    // is retried, and a zero-byte send counts as failure so the loop cannot spin.
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        auto left = static_cast<std::size_t>(sent);
        // Skips the buffers the kernel took whole, then trims the first partly sent one. Parts of
        // 100 and 50 bytes with 120 sent drop the first and advance the second by 20, leaving 30.
        // The caller's iovec array is changed in place.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

bool send_all(int socket, const char* data, std::size_t size) {
    // iovec holds a non-const pointer; sendmsg only reads through it.
    iovec part{const_cast<char*>(data), size};
    return send_all(socket, &part, 1);
}

// The caller supplies the length, which is the file size for a streamed reply and the body size
// otherwise. A HEAD reply therefore still announces the full length. The 128 reserved bytes cover
// the fixed header text plus the status and length digits.
std::string response_head(const Response& response, std::uint64_t length) {
    std::string head;
    head.reserve(128 + response.reason.size() + response.content_type.size());
    head += "HTTP/1.1 ";
    head += std::to_string(response.status);
    head += ' ';
    head += response.reason;
    head += "\r\nContent-Type: ";
    head += response.content_type;
    head += "\r\nContent-Length: ";
    head += std::to_string(length);
    head += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    return head;
}

// Opens a regular file for streaming. Anything else (a FIFO, a device, a folder) is refused: it could block the
// worker or never end. The open does not block on a FIFO without a writer.
int open_regular_file(const std::string& path, std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    // The size comes from fstat at open time and is what Content-Length promises. send_file_body
    // sends at most this many bytes even if the file grows, and fails if it shrinks.
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

bool send_file_body(int socket, int file, std::uint64_t length) {
    // A zero-length file gives an empty buffer and the loop below never runs, so only the head
    // goes out.
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, kFilePiece)));
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size()));
        const ssize_t got = ::read(file, piece.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // read error, or the file shrank under us
        if (!send_all(socket, piece.data(), static_cast<std::size_t>(got))) return false;
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// Writes one reply; for a HEAD request only its head, with the length the body would have. A file that cannot be
// opened sends nothing at all.
bool send_response(int socket, const Response& response, bool head_only) {
    // The in-memory body goes out as a second iovec in the same sendmsg as the head, without
    // copying it into the head string.
    if (response.file_path.empty()) {
        std::string head = response_head(response, response.body.size());
        iovec parts[2] = {{head.data(), head.size()}, {const_cast<char*>(response.body.data()), response.body.size()}};
        // A HEAD request, or an empty body, sends the head buffer alone.
        return send_all(socket, parts, head_only || response.body.empty() ? 1 : 2);
    }
    std::uint64_t length = 0;
    const int file = open_regular_file(response.file_path, length);
    // Fails before anything is written, so the client gets no partial reply for an unopenable
    // file.
    if (file < 0) return false;
    const std::string head = response_head(response, length);
    // Short-circuit order: the body is streamed only after the whole head went out and only for a
    // non-HEAD request. The file is closed on every path.
    const bool sent = send_all(socket, head.data(), head.size()) && (head_only || send_file_body(socket, file, length));
    ::close(file);
    return sent;
}

// Exact, case-sensitive comparison: "head" in lower case is not treated as HEAD.
bool is_head_request(const Request& request) { return request.method == "HEAD"; }

// Each end is reset to kNoSocket after closing. A second call, such as stop after a failed start
// or a repeated stop, closes nothing twice.
void close_pipe(int& read_end, int& write_end) {
    for (int* end : {&read_end, &write_end}) {
        if (*end != kNoSocket) ::close(*end);
        *end = kNoSocket;
    }
}

}  // namespace

namespace detail {

// The whole reply as one string, for callers that need the bytes before sending. It ignores
// file_path, so it fits only replies whose body is in memory.
std::string reply_text(const Response& response, bool head_only) {
    std::string text = response_head(response, response.body.size());
    if (!head_only) text += response.body;
    return text;
}

// A request whose head the acceptor has read and checked: its body (as far as it is waited for), the handler and
// the reply.
void serve_client(std::shared_ptr<ServerState> state, int socket, Request request, std::string buffer,
                  std::size_t head_size, std::uint64_t content_length, Clock::time_point deadline) {
    ReadResult outcome;
    // Decided before the body is read, so a refusal to a HEAD request is also sent as head only.
    const bool head_only = is_head_request(request);
    if (!read_request_body(socket, state->options, buffer, head_size, content_length, deadline, request, outcome,
                           state->stop_read)) {
        // A request cut off by the stop is told so.
        const Response refusal = state->running.load() ? error_response(outcome.status, outcome.reason, outcome.message)
                                                       : stopping_response();
        (void)send_response(socket, refusal, head_only);
    } else {
        // Set only when the handler or the sending throws. A send that merely fails is logged as a
        // warning and no 500 follows.
        bool failed = false;
        try {
            const Response response = state->handler(request);
            if (!send_response(socket, response, head_only)) log_line(Level::Warn, "response could not be sent");
        } catch (const std::exception& e) {
            log_line(Level::Error, std::string("request handler threw: ") + e.what());
            failed = true;
        } catch (...) {
            log_line(Level::Error, "request handler threw an unknown exception");
            failed = true;
        }
        if (failed) {
            (void)send_response(socket, error_response(500, "Internal Server Error", "request handler failed"),
                                head_only);
        }
    }
    // The worker never closes the socket itself. Every outcome, refusal, reply or 500, hands it
    // back to the acceptor.
    finish_client(*state, socket);
}

}  // namespace detail

// The state is shared: start passes a copy of the pointer to the acceptor thread, and serve_client
// receives one as a parameter.
Server::Server(ServerOptions options, Handler handler)
    : state_(std::make_shared<detail::ServerState>(options, std::move(handler))) {}

// stop returns at once when the server is not running, so destroying a never-started server does
// nothing more.
Server::~Server() { stop(); }

bool Server::running() const { return state_->running.load(); }

std::uint16_t Server::port() const { return state_->bound_port.load(); }

bool Server::start() {
    ServerState& state = *state_;
    // An already running server keeps its listener and options and reports success.
    if (state.running.load()) return true;

    const ServerOptions& options = state.options;
    // The options are checked before any descriptor is made, so a refusal leaves nothing to close.
    if (!state.handler || options.max_header_bytes <= 15 || options.max_clients == 0 || options.max_waiting == 0 ||
        options.backlog <= 0) {
        log_line(Level::Error, "refusing invalid server options");
        return false;
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        log_line(Level::Error, "could not create listener" + socket_error(errno));
        return false;
    }
    // Lets a restart bind a port whose previous connections are still closing. A failure here is
    // ignored and bind decides.
    const int reuse = 1;
    (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    // LocalNetwork binds every IPv4 interface. Any other exposure value binds only 127.0.0.1.
    address.sin_addr.s_addr = htonl(is_local_network(options.exposure) ? INADDR_ANY : INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, options.backlog) != 0) {
        const int err = errno;
        ::close(listener);
        // The usual cause, in the words of the one who has to free the port.
        const std::string why = err == EADDRINUSE
                                    ? ": port " + std::to_string(options.port) + " is in use by another program"
                                    : " on port " + std::to_string(options.port) + socket_error(err);
        log_line(Level::Error, std::string("could not bind ") + exposure_word(options.exposure) + " listener" + why);
        return false;
    }

    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    // Reads back the real port, which is the system's choice when options.port is 0.
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
        const int err = errno;
        ::close(listener);
        log_line(Level::Error, "could not read bound listener address" + socket_error(err));
        return false;
    }

    // Two pipes: wake interrupts the acceptor's poll, and stopping becomes readable for workers
    // still waiting on a request body.
    int wake[2];
    int stopping[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(listener);
        log_line(Level::Error, "could not create listener" + socket_error(err));
        return false;
    }
    if (::pipe2(stopping, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(listener);
        ::close(wake[0]);
        ::close(wake[1]);
        log_line(Level::Error, "could not create listener" + socket_error(err));
        return false;
    }
    // Every descriptor is stored before running turns true and before the acceptor thread starts,
    // so the thread finds them all in place.
    state.wake_read = wake[0];
    state.wake_write = wake[1];
    state.stop_read = stopping[0];
    state.stop_write = stopping[1];
    state.listener.store(listener);
    state.bound_port.store(ntohs(bound.sin_port));
    state.running.store(true);
    {
        std::lock_guard lock(state.mutex);
        // Opened before the thread exists, so sockets handed back by finish_client are taken from
        // the acceptor's first moment.
        state.acceptor_open = true;
    }
    try {
        state.acceptor = std::thread(detail::accept_connections, state_);
    } catch (const std::system_error& e) {
        state.running.store(false);
        {
            std::lock_guard lock(state.mutex);
            state.acceptor_open = false;
        }
        state.listener.store(kNoSocket);
        state.bound_port.store(0);
        ::close(listener);
        close_pipe(state.wake_read, state.wake_write);
        close_pipe(state.stop_read, state.stop_write);
        log_line(Level::Error, std::string("could not start listener thread: ") + e.what());
        return false;
    }

    log_line(Level::Info, std::string(exposure_word(options.exposure)) + " server listening on " +
                              (is_local_network(options.exposure) ? "all IPv4 interfaces:" : "http://127.0.0.1:") +
                              std::to_string(state.bound_port.load()));
    return true;
}

void Server::stop() {
    ServerState& state = *state_;
    // The exchange lets exactly one caller go on. Repeated calls, and the destructor after an
    // explicit stop, return at once.
    if (!state.running.exchange(false)) return;
    // Workers still waiting for a request body stop waiting; the acceptor, woken, answers what it holds, waits for
    // the workers and ends every connection (acceptor.cpp).
    (void)!::write(state.stop_write, "s", 1);
    {
        std::lock_guard lock(state.mutex);
        (void)!::write(state.wake_write, "w", 1);
    }
    // Blocks until the acceptor thread has ended.
    if (state.acceptor.joinable()) state.acceptor.join();
    // The pipes are closed only after the join, so no thread of this server still polls or writes
    // them.
    close_pipe(state.wake_read, state.wake_write);
    close_pipe(state.stop_read, state.stop_write);
    // port() reports 0 once stopped, as its contract says.
    state.bound_port.store(0);
}

}  // namespace kestov::http
