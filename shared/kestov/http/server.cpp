#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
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
    // Wakes the acceptor from its poll: the stop, and sockets handed back to it.
    int wake_read = kNoSocket;
    int wake_write = kNoSocket;

    std::mutex mutex;  // guards clients, handed_back and acceptor_open
    std::condition_variable clients_changed;
    std::unordered_set<int> clients;  // connections on a worker
    std::vector<int> handed_back;     // answered connections whose input the acceptor reads and drops
    bool acceptor_open = false;       // the acceptor still takes handed-back connections
    // Connections the acceptor still held at the stop (heads still arriving, replies still going out or draining),
    // each with what is still to be sent on it; the stop finishes them.
    struct Unfinished {
        int socket;
        std::string out;
    };
    std::vector<Unfinished> unfinished;
};

}  // namespace detail

namespace {

using detail::kNoSocket;
using detail::ServerState;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogName = "http";
constexpr std::size_t kFilePiece = 65536;
constexpr std::size_t kReceivePiece = 2048;
constexpr int kSocketTimeoutSeconds = 5;
// A head with no new byte for this long is refused.
constexpr auto kSilenceLimit = std::chrono::seconds(5);
// While every waiting place is taken, a head must arrive within this after the connection.
constexpr auto kBusyHeadLimit = std::chrono::seconds(3);
// A newcomer's first bytes may come just after its connection: it is not taken for a silent one before this.
constexpr auto kNewcomerGrace = std::chrono::milliseconds(20);
// A head that has begun is not turned away for room within this after its connection: time enough for any
// client's head to arrive.
constexpr auto kFirstWindow = std::chrono::seconds(1);
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
// How long the stop drains the connections it answers itself.
constexpr auto kStopDrainTime = std::chrono::milliseconds(500);
// What a client still sends after its reply is read and dropped for this long and at most this much; longer
// (up to the limit) while the client is still taking a large reply.
constexpr auto kDrainTime = std::chrono::milliseconds(2000);
constexpr auto kDrainLimit = std::chrono::seconds(30);
constexpr std::size_t kDrainBytes = 64 << 20;
// A failing accept (out of descriptors, say) is retried after a pause that doubles up to the maximum.
constexpr auto kAcceptBackoffFirst = std::chrono::milliseconds(10);
constexpr auto kAcceptBackoffMax = std::chrono::milliseconds(1000);
constexpr int kAcceptsPerRound = 64;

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

// Writes one reply; for a HEAD request only its head, with the length the body would have. A file that cannot be
// opened sends nothing at all.
bool send_response(int socket, const Response& response, bool head_only) {
    if (response.file_path.empty()) {
        std::string head = response_head(response, response.body.size());
        iovec parts[2] = {{head.data(), head.size()}, {const_cast<char*>(response.body.data()), response.body.size()}};
        return send_all(socket, parts, head_only || response.body.empty() ? 1 : 2);
    }
    std::uint64_t length = 0;
    const int file = open_regular_file(response.file_path, length);
    if (file < 0) return false;
    const std::string head = response_head(response, length);
    const bool sent = send_all(socket, head.data(), head.size()) && (head_only || send_file_body(socket, file, length));
    ::close(file);
    return sent;
}

bool is_head_request(const Request& request) { return request.method == "HEAD"; }

// From now on no new handshake reaches the listener: the kernel drops a connection's first packet (SYN without
// ACK; the client's retry then finds the port closed), while handshakes already under way complete into the listen
// backlog, which the stop then drains, so closing the listener resets none of them. The filter sees the TCP
// header first: byte 13 holds the flags.
void refuse_new_connections(int listener) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),          BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1), BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    (void)::setsockopt(listener, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

// Takes every connection the kernel completes for the listener until none has come for a moment (handshakes under
// way when new ones were refused complete within it), for a bounded time.
void take_backlog(int listener, std::vector<int>& sockets) {
    constexpr auto kQuiet = std::chrono::milliseconds(20);
    constexpr auto kMost = std::chrono::milliseconds(300);
    const Clock::time_point until = Clock::now() + kMost;
    for (;;) {
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0) {
            sockets.push_back(socket);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return;
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min(left, std::chrono::milliseconds(kQuiet)).count())) == 0) return;
    }
}

Response stopping_response() { return error_response(503, "Service Unavailable", "server is stopping"); }

// Connections the stop finishes: those it answers itself with a 503 (heads still arriving, and those the kernel
// accepted into the listen backlog), and those whose reply was still going out or whose input was being drained.
// What is left of each reply is sent, our side is shut, and what the client sent is read and dropped until it
// closes, for at most a moment: closing with input unread resets the connection, and a reset can destroy the reply
// before it is read.
void finish_at_stop(std::vector<detail::ServerState::Unfinished> connections) {
    struct Open {
        int socket;
        std::string out;
        std::size_t sent = 0;
        bool ended = false;
    };
    std::vector<Open> open;
    for (auto& c : connections) open.push_back(Open{c.socket, std::move(c.out)});
    std::vector<pollfd> fds;
    const Clock::time_point until = Clock::now() + kStopDrainTime;
    while (!open.empty()) {
        for (std::size_t i = open.size(); i-- > 0;) {
            Open& c = open[i];
            bool gone = false;
            while (c.sent < c.out.size()) {
                const ssize_t n =
                    ::send(c.socket, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (n <= 0) {
                    gone = true;
                    break;
                }
                c.sent += static_cast<std::size_t>(n);
            }
            if (!gone && !c.ended && c.sent == c.out.size()) {
                (void)::shutdown(c.socket, SHUT_WR);
                c.ended = true;
            }
            if (!gone) {
                char sink[kReceivePiece];
                ssize_t got = 0;
                while ((got = ::recv(c.socket, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
                }
                const bool closed_by_client = got == 0;
                const bool failed = got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
                gone = (closed_by_client && c.ended) || failed;
            }
            if (gone) {
                ::close(c.socket);
                open[i] = std::move(open.back());
                open.pop_back();
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (open.empty() || left <= 0) break;
        fds.clear();
        for (const Open& c : open) {
            fds.push_back({c.socket, static_cast<short>(POLLIN | (c.sent < c.out.size() ? POLLOUT : 0)), 0});
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;
    }
    for (const Open& c : open) ::close(c.socket);
}

void wake_acceptor(ServerState& state) {
    // Under the mutex while the acceptor is open, so the pipe is still there.
    if (state.wake_write != kNoSocket) (void)!::write(state.wake_write, "w", 1);
}

// Ends a worker's connection: it goes back to the acceptor, which ends our side and reads and drops what the
// client still sends (an extra line end, a pipelined request, a body no handler read) until the client closes
// too, within bounds. Closing with input unread resets the connection, and a reset destroys the part of the
// reply the client has not read yet. The worker's place is free at once either way.
void finish_client(ServerState& state, int socket) {
    bool handed = false;
    {
        std::lock_guard lock(state.mutex);
        state.clients.erase(socket);
        if (state.acceptor_open && state.running.load()) {
            state.handed_back.push_back(socket);
            wake_acceptor(state);
            handed = true;
        }
    }
    if (!handed) {
        // After the stop: what the client sent meanwhile is dropped first, so the close does not reset the reply.
        char sink[kReceivePiece];
        while (::recv(socket, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(socket);
    }
    state.clients_changed.notify_all();
}

void set_timeouts(int socket) {
    const timeval timeout{kSocketTimeoutSeconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// A request whose head the acceptor has read and checked: its body (as far as it is waited for), the handler and
// the reply.
void serve_client(std::shared_ptr<ServerState> state, int socket, Request request, std::string buffer,
                  std::size_t head_size, std::uint64_t content_length, Clock::time_point deadline) {
    ReadResult outcome;
    const bool head_only = is_head_request(request);
    if (!detail::read_request_body(socket, state->options, buffer, head_size, content_length, deadline, request,
                                   outcome)) {
        // A request cut off by the stop is told so.
        const Response refusal = state->running.load() ? error_response(outcome.status, outcome.reason, outcome.message)
                                                       : stopping_response();
        (void)send_response(socket, refusal, head_only);
    } else {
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
    finish_client(*state, socket);
}

// The acceptor: accepts connections and watches them, without a worker, until their request head has arrived; only
// a complete and valid head takes one of the max_clients workers. Refusals it makes itself (malformed or
// oversized heads, heads that do not arrive in time, a busy server) and the ends of every answered connection are
// written and drained here too, so no slow or idle client holds a worker.
class Acceptor {
public:
    explicit Acceptor(std::shared_ptr<ServerState> shared) : shared_(std::move(shared)), state_(*shared_) {}

    void run() {
        while (state_.running.load()) {
            take_handed_back();
            const Clock::time_point now = Clock::now();
            expire(now);
            build_poll_set(now);
            const int ready = ::poll(fds_.data(), fds_.size(), poll_timeout_ms(now));
            if (!state_.running.load()) break;
            if (ready < 0) continue;  // EINTR
            if (fds_[0].revents != 0) clear_wakes();
            serve_events(Clock::now());
        }
        // The stop finishes what is left: none goes without its whole reply.
        std::lock_guard lock(state_.mutex);
        state_.acceptor_open = false;
        for (const int socket : state_.handed_back) state_.unfinished.push_back({socket, std::string()});
        state_.handed_back.clear();
        const Response stopping = stopping_response();
        const std::string stopping_text = response_head(stopping, stopping.body.size()) + stopping.body;
        for (const Waiting& w : waiting_) state_.unfinished.push_back({w.socket, stopping_text});
        for (const Closing& c : closing_) state_.unfinished.push_back({c.socket, c.out.substr(c.sent)});
    }

private:
    struct Waiting {
        int socket;
        std::string buffer;
        detail::HeadScan scan;
        Clock::time_point accepted;
        Clock::time_point heard;  // the last byte, or the accept
        std::uint64_t order;      // of the accepts: a lower one waited longer
    };
    struct Closing {
        int socket;
        std::string out;  // the reply, sent as the socket takes it
        std::size_t sent = 0;
        bool ended = false;  // our side is shut down
        std::size_t dropped = 0;
        Clock::time_point until;  // the drain ends here, unless the client is still taking the reply
        Clock::time_point limit;  // and here in any case
        int unread = INT_MAX;     // reply bytes the client had not taken at the last look
    };

    // ---- Scheduling: who waits for its head, and who gives way ------------------------------------------------
    //
    // Every connection whose head is still arriving is read as its bytes come. A newcomer is read in the round
    // that accepts it, so a head that came with its connection goes to a worker (or is refused) at once and
    // waits nowhere. The others wait in max_waiting places and beyond them in a line as long, read alike; nothing
    // is turned away while there is room. While every place is taken, a head must come within kBusyHeadLimit of
    // its connection. When places and line are full, the one turned away is one that has sent nothing, the
    // longest waiting first (an idle connection opened ahead of need: closed quietly); else one that has begun
    // its head but is past its first window (kFirstWindow), the longest waiting first; else the newest (both told
    // the server is busy). A newcomer is not taken for silent within kNewcomerGrace of its connection, unless
    // newcomers crowd in faster than that, and while one is in its grace no begun head gives way. So a client that
    // sends its head at a client's pace keeps its place beside any number of silent connections, and a head still
    // arriving is never pushed out by the crowd behind it within its first window.

    bool places_taken() const { return waiting_.size() >= state_.options.max_waiting; }

    std::size_t room() const { return 2 * state_.options.max_waiting; }

    void admit(int socket, Clock::time_point now) {
        waiting_.push_back({socket, {}, {}, now, now, accepts_++});
        serve_waiting(waiting_.size() - 1, now);
    }

    // Done at the end of each round, after its reads and accepts.
    void trim_line(Clock::time_point now) {
        // Bounded: each turn removes a connection or reads bytes that had come.
        for (std::size_t turns = 0; waiting_.size() > room() && turns < 4 * room(); ++turns) {
            const std::size_t index = next_to_turn_away(now);
            if (index == waiting_.size()) return;  // only newcomers within their grace: judged in a later round
            Waiting& w = waiting_[index];
            if (w.buffer.empty() && pending_bytes(w.socket)) {
                serve_waiting(index, now);  // its head has begun meanwhile: read, it is judged as begun
            } else if (w.buffer.empty()) {
                remove_waiting_quietly(index);
            } else {
                refuse_waiting(index, 503, "Service Unavailable", "server is busy");
            }
        }
    }

    // A connection that has sent nothing is judged so only once its grace is over, unless newcomers crowd in
    // faster than that.
    bool judged_silent(const Waiting& w, Clock::time_point now) const {
        return w.buffer.empty() && (now - w.accepted >= kNewcomerGrace || waiting_.size() > room() + kAcceptsPerRound);
    }

    // The one to turn away for room; the size while a newcomer within its grace may still turn out to have begun.
    std::size_t next_to_turn_away(Clock::time_point now) const {
        const std::size_t none = waiting_.size();
        std::size_t silent = none;
        std::size_t past_window = none;
        std::size_t newest = none;
        bool in_grace = false;
        const auto older = [this](std::size_t a, std::size_t b) { return waiting_[a].order < waiting_[b].order; };
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            const Waiting& w = waiting_[i];
            if (judged_silent(w, now)) {
                if (silent == none || older(i, silent)) silent = i;
            } else if (w.buffer.empty()) {
                in_grace = true;
            } else {
                if (now - w.accepted >= kFirstWindow && (past_window == none || older(i, past_window))) past_window = i;
                if (newest == none || older(newest, i)) newest = i;
            }
        }
        if (silent != none) return silent;
        if (in_grace) return none;  // a newcomer's head may be on its way: no begun head gives way for it yet
        return past_window != none ? past_window : newest;
    }

    // When the line is over-full with newcomers in their grace, the round after theirs ends.
    Clock::time_point next_judgement(Clock::time_point later) const {
        if (waiting_.size() <= room()) return later;
        for (const Waiting& w : waiting_) {
            if (w.buffer.empty()) later = std::min(later, w.accepted + kNewcomerGrace);
        }
        return later;
    }

    // The whole request, head and body, must arrive within this after the connection.
    Clock::time_point request_deadline(const Waiting& w) const {
        return w.accepted + std::chrono::milliseconds(std::max(state_.options.request_timeout_ms, 1));
    }

    Clock::time_point head_deadline(const Waiting& w, bool busy) const {
        Clock::time_point deadline = std::min(w.heard + kSilenceLimit, request_deadline(w));
        if (busy) deadline = std::min(deadline, w.accepted + kBusyHeadLimit);
        return deadline;
    }

    // ---- The round ----------------------------------------------------------------------------------------------

    void take_handed_back() {
        std::vector<int> sockets;
        {
            std::lock_guard lock(state_.mutex);
            sockets.swap(state_.handed_back);
        }
        for (const int socket : sockets) close_after(socket, {});
    }

    void expire(Clock::time_point now) {
        const bool busy = places_taken();
        for (std::size_t i = waiting_.size(); i-- > 0;) {
            if (now >= head_deadline(waiting_[i], busy)) drop_waiting(i);
        }
        for (std::size_t i = closing_.size(); i-- > 0;) {
            if (now >= closing_[i].until && !still_taking_reply(closing_[i], now)) remove_closing(i);
        }
    }

    void build_poll_set(Clock::time_point now) {
        fds_.clear();
        fds_.push_back({state_.wake_read, POLLIN, 0});
        const bool accepting = now >= accept_resume_;
        fds_.push_back({accepting ? state_.listener.load() : -1, POLLIN, 0});
        for (const Waiting& w : waiting_) fds_.push_back({w.socket, POLLIN, 0});
        for (const Closing& c : closing_) {
            fds_.push_back({c.socket, static_cast<short>(POLLIN | (c.sent < c.out.size() ? POLLOUT : 0)), 0});
        }
    }

    int poll_timeout_ms(Clock::time_point now) const {
        Clock::time_point next = now + std::chrono::seconds(60);
        if (now < accept_resume_) next = std::min(next, accept_resume_);
        const bool busy = places_taken();
        for (const Waiting& w : waiting_) next = std::min(next, head_deadline(w, busy));
        next = next_judgement(next);
        for (const Closing& c : closing_) next = std::min(next, c.until);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        return static_cast<int>(std::max<long long>(wait, 0));
    }

    void clear_wakes() {
        char sink[64];
        while (::read(state_.wake_read, sink, sizeof sink) > 0) {
        }
    }

    void serve_events(Clock::time_point now) {
        const std::size_t waiting_count = waiting_.size();
        const std::size_t closing_count = closing_.size();
        // Closing first, highest first: entries the others add go to the end, and removals swap in entries that
        // have been served already.
        for (std::size_t i = closing_count; i-- > 0;) {
            const short events = fds_[2 + waiting_count + i].revents;
            if (events != 0) serve_closing(i, events);
        }
        for (std::size_t i = waiting_count; i-- > 0;) {
            if (fds_[2 + i].revents != 0) serve_waiting(i, now);
        }
        if (fds_[1].fd >= 0 && fds_[1].revents != 0) accept_ready(now);
        trim_line(now);
    }

    void accept_ready(Clock::time_point now) {
        for (int i = 0; i < kAcceptsPerRound && state_.running.load(); ++i) {
            const int socket = ::accept4(state_.listener.load(), nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0) {
                const int err = errno;
                if (err == EINTR || err == ECONNABORTED) continue;
                if (err == EAGAIN || err == EWOULDBLOCK) return;
                log_line(Level::Warn, "accept failed" + socket_error(err));
                accept_resume_ = now + pause_;
                pause_ = std::min(pause_ * 2, kAcceptBackoffMax);
                return;
            }
            pause_ = kAcceptBackoffFirst;
            set_timeouts(socket);
            admit(socket, now);
        }
    }

    // ---- Heads arriving -----------------------------------------------------------------------------------------

    void serve_waiting(std::size_t index, Clock::time_point now) {
        Waiting& w = waiting_[index];
        char piece[kReceivePiece];
        const ssize_t got = ::recv(w.socket, piece, sizeof piece, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            remove_waiting_quietly(index);  // reset by the client
            return;
        }
        if (got == 0) {
            if (w.buffer.empty()) {
                remove_waiting_quietly(index);
            } else {
                refuse_waiting(index, 400, "Bad Request", "request ended before it was complete");
            }
            return;
        }
        w.buffer.append(piece, static_cast<std::size_t>(got));
        w.heard = now;
        ReadResult outcome;
        switch (w.scan.look(w.buffer, state_.options.max_header_bytes, outcome)) {
        case detail::HeadScan::State::incomplete: break;
        case detail::HeadScan::State::complete: start_request(index, w.scan.head_size()); break;
        case detail::HeadScan::State::refused:
            refuse_waiting(index, outcome.status, outcome.reason, outcome.message);
            break;
        }
    }

    // A complete head: checked here, then served on a worker when one is free.
    void start_request(std::size_t index, std::size_t head_size) {
        Request request;
        ReadResult outcome;
        std::uint64_t content_length = 0;
        const Waiting& w = waiting_[index];
        if (!detail::parse_request_head(std::string_view(w.buffer).substr(0, head_size), request, content_length,
                                        outcome)) {
            refuse_waiting(index, outcome.status, outcome.reason, outcome.message);
            return;
        }
        if (content_length > state_.options.max_body_bytes) {
            refuse_waiting(index, 413, "Content Too Large", "request body is too large");
            return;
        }
        std::unique_lock lock(state_.mutex);
        if (!state_.running.load() || state_.clients.size() >= state_.options.max_clients) {
            lock.unlock();
            refuse_waiting(index, 503, "Service Unavailable", "server is busy");
            return;
        }
        Waiting taken = take_waiting(index);
        state_.clients.insert(taken.socket);
        lock.unlock();
        const Clock::time_point deadline = request_deadline(taken);
        try {
            std::thread(serve_client, shared_, taken.socket, std::move(request), std::move(taken.buffer), head_size,
                        content_length, deadline)
                .detach();
        } catch (const std::system_error& e) {
            log_line(Level::Error, std::string("could not start request worker: ") + e.what());
            {
                std::lock_guard relock(state_.mutex);
                state_.clients.erase(taken.socket);
            }
            state_.clients_changed.notify_all();
            close_after(taken.socket,
                        reply_text(error_response(503, "Service Unavailable", "could not start request worker"),
                                   detail::asks_head_only(taken.buffer)));
        }
    }

    static std::string reply_text(const Response& response, bool head_only) {
        std::string text = response_head(response, response.body.size());
        if (!head_only) text += response.body;
        return text;
    }

    // Refuses a waiting connection with an error reply; a HEAD request gets its head alone.
    void refuse_waiting(std::size_t index, int status, const std::string& reason, const std::string& message) {
        Waiting w = take_waiting(index);
        close_after(w.socket, reply_text(error_response(status, reason, message), detail::asks_head_only(w.buffer)));
    }

    // Lets a waiting connection go when its time is up: one that never sent a byte is closed quietly (an idle
    // connection a client opened ahead of need), one with part of a head is told it timed out.
    void drop_waiting(std::size_t index) {
        if (sent_nothing(waiting_[index])) {
            remove_waiting_quietly(index);
        } else {
            refuse_waiting(index, 408, "Request Timeout", "request timed out");
        }
    }

    void remove_waiting_quietly(std::size_t index) { ::close(take_waiting(index).socket); }

    // Removes a waiting connection from the list; the last one takes its place.
    Waiting take_waiting(std::size_t index) {
        Waiting w = std::move(waiting_[index]);
        waiting_[index] = std::move(waiting_.back());
        waiting_.pop_back();
        return w;
    }

    static bool pending_bytes(int socket) {
        int pending = 0;
        return ::ioctl(socket, FIONREAD, &pending) == 0 && pending > 0;
    }

    // Nothing sent yet: no byte read, and none arrived but not read yet.
    static bool sent_nothing(const Waiting& w) { return w.buffer.empty() && !pending_bytes(w.socket); }

    // ---- Ends: every reply goes out whole -------------------------------------------------------------------------

    // Sends `reply` (possibly nothing), ends our side and drops what the client still sends until it closes too,
    // within bounds.
    void close_after(int socket, std::string reply) {
        Closing c;
        c.socket = socket;
        c.out = std::move(reply);
        const Clock::time_point now = Clock::now();
        c.until = now + kDrainTime;
        c.limit = now + kDrainLimit;
        if (!write_closing(c)) {
            ::close(socket);
            return;
        }
        if (closing_.size() >= room()) {
            // Too many already: the reply has gone out as far as the socket took it at once.
            close_drained(c.socket);
            return;
        }
        closing_.push_back(std::move(c));
    }

    // Sends what the socket takes now; shuts our side down once the reply is out. False when the peer is gone.
    static bool write_closing(Closing& c) {
        while (c.sent < c.out.size()) {
            const ssize_t n =
                ::send(c.socket, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            c.sent += static_cast<std::size_t>(n);
        }
        if (!c.ended) {
            ::shutdown(c.socket, SHUT_WR);
            c.ended = true;
        }
        return true;
    }

    void serve_closing(std::size_t index, short events) {
        Closing& c = closing_[index];
        if ((events & POLLOUT) != 0 && !write_closing(c)) {
            remove_closing(index);
            return;
        }
        if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char sink[65536];
        const ssize_t got = ::recv(c.socket, sink, sizeof sink, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (got > 0) c.dropped += static_cast<std::size_t>(got);
        // The client's end, a reset, or enough dropped. A reply not yet out whole goes no further.
        if (got <= 0 || c.dropped >= kDrainBytes) remove_closing(index);
    }

    // A client still reading a large reply slowly keeps its connection while it makes progress, up to the limit.
    static bool still_taking_reply(Closing& c, Clock::time_point now) {
        int unread = 0;
        if (now >= c.limit || ::ioctl(c.socket, SIOCOUTQ, &unread) != 0 || unread == 0 || unread >= c.unread) {
            return false;
        }
        c.unread = unread;
        c.until = std::min(now + kDrainTime, c.limit);
        return true;
    }

    void remove_closing(std::size_t index) {
        close_drained(closing_[index].socket);
        closing_[index] = std::move(closing_.back());
        closing_.pop_back();
    }

    // Drops the input waiting on the socket, then closes it: a close with input unread resets the connection at
    // once, while one without lets the kernel deliver what is left of the reply.
    static void close_drained(int socket) {
        char sink[65536];
        std::size_t dropped = 0;
        for (ssize_t got; dropped < kDrainBytes && (got = ::recv(socket, sink, sizeof sink, MSG_DONTWAIT)) > 0;) {
            dropped += static_cast<std::size_t>(got);
        }
        ::close(socket);
    }

    std::shared_ptr<ServerState> shared_;
    ServerState& state_;
    std::vector<Waiting> waiting_;
    std::vector<Closing> closing_;
    std::vector<pollfd> fds_;
    Clock::time_point accept_resume_{};
    std::uint64_t accepts_ = 0;
    std::chrono::milliseconds pause_ = kAcceptBackoffFirst;
};

void accept_connections(std::shared_ptr<ServerState> shared) { Acceptor(std::move(shared)).run(); }

void close_wake_pipe(ServerState& state) {
    std::lock_guard lock(state.mutex);
    for (int* end : {&state.wake_read, &state.wake_write}) {
        if (*end != kNoSocket) ::close(*end);
        *end = kNoSocket;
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
        // The usual cause, in the words of the one who has to free the port.
        const std::string why = err == EADDRINUSE
                                    ? ": port " + std::to_string(options.port) + " is in use by another program"
                                    : " on port " + std::to_string(options.port) + socket_error(err);
        log_line(Level::Error, std::string("could not bind ") + exposure_word(options.exposure) + " listener" + why);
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

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(listener);
        log_line(Level::Error, "could not create listener" + socket_error(err));
        return false;
    }
    state.wake_read = wake[0];
    state.wake_write = wake[1];
    state.listener.store(listener);
    state.bound_port.store(ntohs(bound.sin_port));
    state.running.store(true);
    {
        std::lock_guard lock(state.mutex);
        state.acceptor_open = true;
    }
    try {
        state.acceptor = std::thread(accept_connections, state_);
    } catch (const std::system_error& e) {
        state.running.store(false);
        {
            std::lock_guard lock(state.mutex);
            state.acceptor_open = false;
        }
        state.listener.store(kNoSocket);
        state.bound_port.store(0);
        ::close(listener);
        close_wake_pipe(state);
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
        std::lock_guard lock(state.mutex);
        wake_acceptor(state);
    }
    // The acceptor closes the refusals and answered connections it drains, and leaves those whose request had not
    // come to the stop, which answers them with the ones still in the listen backlog.
    if (state.acceptor.joinable()) state.acceptor.join();
    std::vector<ServerState::Unfinished> unfinished;
    {
        std::lock_guard lock(state.mutex);
        unfinished.swap(state.unfinished);
    }
    const Response stopping = stopping_response();
    const std::string stopping_text = response_head(stopping, stopping.body.size()) + stopping.body;
    const int listener = state.listener.exchange(kNoSocket);
    if (listener != kNoSocket) {
        refuse_new_connections(listener);
        std::vector<int> backlog;
        take_backlog(listener, backlog);
        for (const int socket : backlog) unfinished.push_back({socket, stopping_text});
        ::close(listener);
    }
    close_wake_pipe(state);
    finish_at_stop(std::move(unfinished));

    // Request bodies still arriving end at once, answered 503; a reply already being made gets a moment to go out
    // whole (a handler that asked for the stop itself is answered before the connection goes).
    std::unique_lock lock(state.mutex);
    for (const int socket : state.clients) ::shutdown(socket, SHUT_RD);
    state.clients_changed.wait_for(lock, kStopGrace, [&state] { return state.clients.empty(); });
    for (const int socket : state.clients) ::shutdown(socket, SHUT_RDWR);
    state.clients_changed.wait(lock, [&state] { return state.clients.empty(); });
    state.bound_port.store(0);
}

}  // namespace kestov::http
