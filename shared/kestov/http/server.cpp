#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestov/http_reader.hpp"
#include "kestov/http_server.hpp"
#include "kestov/log.hpp"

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

Response Response::file(int status, std::string reason, std::string content_type, std::string path) {
    return Response{status, std::move(reason), std::move(content_type), {}, std::move(path)};
}

namespace detail {

constexpr int kNoSocket = -1;

struct ServerState {
    ServerState(ServerOptions o, Handler h) : options(o), handler(std::move(h)) {}

    const ServerOptions options;
    const Handler handler;
    std::atomic<bool> running{false};
    std::atomic<int> listener{kNoSocket};
    std::atomic<std::uint16_t> bound_port{0};
    std::thread acceptor;

    std::mutex mutex;  // guards clients
    std::condition_variable clients_changed;
    std::unordered_set<int> clients;
};

}  // namespace detail

namespace {

using detail::kNoSocket;
using detail::ServerState;

constexpr std::string_view kLogName = "http";
constexpr std::size_t kFilePiece = 65536;
constexpr int kSocketTimeoutSeconds = 5;
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
// What a client still sends after its reply is read and dropped for at most this long and this much.
constexpr auto kDrainTime = std::chrono::milliseconds(2000);
constexpr std::size_t kDrainBytes = 64 << 20;
// A failing accept (out of descriptors, say) is retried after a pause that doubles up to the maximum.
constexpr auto kAcceptBackoffFirst = std::chrono::milliseconds(10);
constexpr auto kAcceptBackoffMax = std::chrono::milliseconds(1000);

void log_line(Level level, const std::string& text) { kestov::log(level, kLogName, text); }

std::string socket_error(int err) { return " (socket error " + std::to_string(err) + ")"; }

bool is_local_network(Exposure exposure) { return exposure == LocalNetwork; }

const char* exposure_word(Exposure exposure) { return is_local_network(exposure) ? "local-network" : "loopback"; }

Response error_response(int status, std::string reason, const std::string& message) {
    return Response::text(status, std::move(reason), message + "\n");
}

// Sends every byte of the buffers; false when the peer is gone or a send fails or times out.
bool send_all(int socket, iovec* parts, int count) {
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        auto left = static_cast<std::size_t>(sent);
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
    iovec part{const_cast<char*>(data), size};
    return send_all(socket, &part, 1);
}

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
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

bool send_file_body(int socket, int file, std::uint64_t length) {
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

// Writes one reply. A file that cannot be opened sends nothing at all.
bool send_response(int socket, const Response& response) {
    if (response.file_path.empty()) {
        std::string head = response_head(response, response.body.size());
        iovec parts[2] = {{head.data(), head.size()}, {const_cast<char*>(response.body.data()), response.body.size()}};
        return send_all(socket, parts, response.body.empty() ? 1 : 2);
    }
    std::uint64_t length = 0;
    const int file = open_regular_file(response.file_path, length);
    if (file < 0) return false;
    const std::string head = response_head(response, length);
    const bool sent = send_all(socket, head.data(), head.size()) && send_file_body(socket, file, length);
    ::close(file);
    return sent;
}

void finish_client(ServerState& state, int socket) {
    {
        std::lock_guard lock(state.mutex);
        state.clients.erase(socket);
    }
    ::close(socket);
    state.clients_changed.notify_all();
}

// Closing a socket with unread input resets the connection, and a reset can destroy the reply before the client
// has read it. So the reply is followed by the end of our side, and what the client still sends is read and
// dropped until it closes too, within bounds.
void drain_input(int socket) {
    ::shutdown(socket, SHUT_WR);
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + kDrainTime;
    std::vector<char> sink(65536);
    for (std::size_t dropped = 0; dropped < kDrainBytes;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return;
        const ssize_t got = ::recv(socket, sink.data(), sink.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got <= 0) return;
        dropped += static_cast<std::size_t>(got);
    }
}

void serve_client(std::shared_ptr<ServerState> state, int socket) {
    Request request;
    ReadResult outcome;
    if (!read_request(socket, state->options, request, outcome)) {
        // A request cut off by the stop gets no reply.
        if (state->running.load())
            (void)send_response(socket, error_response(outcome.status, outcome.reason, outcome.message));
    } else {
        bool failed = false;
        try {
            const Response response = state->handler(request);
            if (!send_response(socket, response)) log_line(Level::Warn, "response could not be sent");
        } catch (const std::exception& e) {
            log_line(Level::Error, std::string("request handler threw: ") + e.what());
            failed = true;
        } catch (...) {
            log_line(Level::Error, "request handler threw an unknown exception");
            failed = true;
        }
        if (failed) (void)send_response(socket, error_response(500, "Internal Server Error", "request handler failed"));
    }
    if (outcome.input_left) drain_input(socket);
    finish_client(*state, socket);
}

void set_timeouts(int socket) {
    const timeval timeout{kSocketTimeoutSeconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Waits before the next accept after a failure; returns early when the server stops.
void back_off(ServerState& state, std::chrono::milliseconds pause) {
    std::unique_lock lock(state.mutex);
    state.clients_changed.wait_for(lock, pause, [&state] { return !state.running.load(); });
}

void admit(const std::shared_ptr<ServerState>& shared, int socket) {
    ServerState& state = *shared;
    std::unique_lock lock(state.mutex);
    if (!state.running.load() || state.clients.size() >= state.options.max_clients) {
        lock.unlock();
        (void)send_response(socket, error_response(503, "Service Unavailable", "server is busy"));
        ::close(socket);
        return;
    }
    state.clients.insert(socket);
    lock.unlock();
    try {
        std::thread(serve_client, shared, socket).detach();
    } catch (const std::system_error& e) {
        log_line(Level::Error, std::string("could not start request worker: ") + e.what());
        (void)send_response(socket, error_response(503, "Service Unavailable", "could not start request worker"));
        finish_client(state, socket);
    }
}

void accept_connections(std::shared_ptr<ServerState> shared) {
    ServerState& state = *shared;
    auto pause = kAcceptBackoffFirst;
    while (state.running.load()) {
        const int listener = state.listener.load();
        if (listener == kNoSocket) break;
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (!state.running.load()) break;
            log_line(Level::Warn, "accept failed" + socket_error(err));
            back_off(state, pause);
            pause = std::min(pause * 2, kAcceptBackoffMax);
            continue;
        }
        pause = kAcceptBackoffFirst;
        set_timeouts(socket);
        admit(shared, socket);
    }
}

}  // namespace

Server::Server(ServerOptions options, Handler handler)
    : state_(std::make_shared<detail::ServerState>(options, std::move(handler))) {}

Server::~Server() { stop(); }

bool Server::running() const { return state_->running.load(); }

std::uint16_t Server::port() const { return state_->bound_port.load(); }

bool Server::start() {
    ServerState& state = *state_;
    if (state.running.load()) return true;

    const ServerOptions& options = state.options;
    if (!state.handler || options.max_header_bytes <= 15 || options.max_clients == 0 || options.backlog <= 0) {
        log_line(Level::Error, "refusing invalid server options");
        return false;
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        log_line(Level::Error, "could not create listener" + socket_error(errno));
        return false;
    }
    const int reuse = 1;
    (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(is_local_network(options.exposure) ? INADDR_ANY : INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, options.backlog) != 0) {
        const int err = errno;
        ::close(listener);
        log_line(Level::Error, std::string("could not bind ") + exposure_word(options.exposure) + " listener on port " +
                                   std::to_string(options.port) + socket_error(err));
        return false;
    }

    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
        const int err = errno;
        ::close(listener);
        log_line(Level::Error, "could not read bound listener address" + socket_error(err));
        return false;
    }

    state.listener.store(listener);
    state.bound_port.store(ntohs(bound.sin_port));
    state.running.store(true);
    try {
        state.acceptor = std::thread(accept_connections, state_);
    } catch (const std::system_error& e) {
        state.running.store(false);
        state.listener.store(kNoSocket);
        state.bound_port.store(0);
        ::close(listener);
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
    if (!state.running.exchange(false)) return;
    {
        // Wakes an acceptor pausing after a failed accept; taking the lock orders this after its check.
        std::lock_guard lock(state.mutex);
    }
    state.clients_changed.notify_all();

    // Shutting the listener down ends a blocked accept; it is closed only once the acceptor is gone, so the
    // acceptor never touches a descriptor number that has been reused.
    const int listener = state.listener.exchange(kNoSocket);
    if (listener != kNoSocket) ::shutdown(listener, SHUT_RDWR);
    if (state.acceptor.joinable()) state.acceptor.join();
    if (listener != kNoSocket) ::close(listener);

    // Requests still arriving end at once; a reply already being made gets a moment to go out whole
    // (a handler that asked for the stop itself is answered before the connection goes).
    std::unique_lock lock(state.mutex);
    for (const int socket : state.clients) ::shutdown(socket, SHUT_RD);
    state.clients_changed.wait_for(lock, kStopGrace, [&state] { return state.clients.empty(); });
    for (const int socket : state.clients) ::shutdown(socket, SHUT_RDWR);
    state.clients_changed.wait(lock, [&state] { return state.clients.empty(); });
    state.bound_port.store(0);
}

}  // namespace kestov::http
