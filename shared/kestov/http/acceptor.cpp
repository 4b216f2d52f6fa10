// The HTTP server's acceptor: its scheduling (who waits for a head, in places and a line; who gives way for room;
// the windows each connection is given), the one way every connection ends (its reply out whole, what the client
// still sends read and dropped), and the stop's part of both.
#include <linux/filter.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <utility>
#include <vector>

#include "server_parts.hpp"

namespace kestov::http::detail {

namespace {

using namespace std::chrono_literals;

// ---- The schedule's constants -----------------------------------------------------------------------------------
//
// Every bound the acceptor keeps, in one table. The places are ServerOptions::max_waiting; times count from a
// connection's accept unless said otherwise.
// clang-format off
//
//               constant                value         what it bounds
//
// Heads arriving: places, line and windows
constexpr std::size_t kLinePerPlace       = 1;           // the line behind the places holds as many again
constexpr auto        kNewcomerGrace      = 20ms;        // a newcomer is not taken for a silent one before this
constexpr auto        kFirstWindow        = 1s;          // a begun head is not turned away for room within this
constexpr auto        kBusyHeadLimit      = 3s;          // while every place is taken, a head must arrive within this
constexpr auto        kSilenceLimit       = 5s;          // a head with no new byte for this long is refused (408)
constexpr auto        kSocketTimeout      = 5s;          // a worker's send waits at most this for the client
// Accepting
constexpr int         kAcceptsPerRound    = 64;          // connections taken from the listen backlog in one round
constexpr auto        kAcceptBackoffFirst = 10ms;        // a failing accept (no descriptors) is retried after this,
constexpr auto        kAcceptBackoffMax   = 1000ms;      //   doubling up to this
// Ends: every reply goes out whole
constexpr auto        kDrainWindow        = 2s;          // a drain's first window: what a client sends after its
                                                         //   request is read and dropped for this long,
constexpr auto        kDrainLimit         = 30s;         //   longer while it is still taking a large reply, up to this,
constexpr std::size_t kDrainBytes         = 64 << 20;    //   and at most this much
constexpr std::size_t kDrainsPerPlace     = 2;           // drains at full size, per place; when full, the oldest
                                                         //   past its first window gives way for a new one
constexpr std::size_t kDrainCeiling       = 2;           // while none is past it, they grow to this times their
                                                         //   full size, where the oldest gives way: never the newest
// The stop
constexpr auto        kStopGrace          = 1000ms;      // a reply being made at the stop gets this to go out
constexpr auto        kStopDrainTime      = 500ms;       // each connection still to end is drained this long at most
constexpr auto        kBacklogQuiet       = 20ms;        // the listen backlog is taken until none has come for this,
constexpr auto        kBacklogMost        = 300ms;       //   this long at most
// clang-format on

constexpr std::size_t kReceivePiece = 2048;

// ---- Ends ---------------------------------------------------------------------------------------------------------

// Drops the input waiting on the socket, then closes it: a close with input unread resets the connection at once,
// while one without lets the kernel deliver what is left of the reply.
void close_drained(int socket) {
    char sink[65536];
    std::size_t dropped = 0;
    for (ssize_t got; dropped < kDrainBytes && (got = ::recv(socket, sink, sizeof sink, MSG_DONTWAIT)) > 0;) {
        dropped += static_cast<std::size_t>(got);
    }
    ::close(socket);
}

// The connections being ended, the one way every connection of the server ends: what is left of its reply is sent
// as the socket takes it, our side is shut once it is out, and what the client still sends (an extra line end, a
// pipelined request, a body no handler read) is read and dropped until the client closes too, within bounds. Closing
// with input unread resets the connection, and a reset destroys the part of the reply the client has not read yet.
class Drains {
public:
    explicit Drains(std::size_t full_size) : full_size_(full_size) {}
    ~Drains() {
        for (const Drain& d : list_) ::close(d.socket);
    }
    Drains(const Drains&) = delete;
    Drains& operator=(const Drains&) = delete;

    bool empty() const { return list_.empty(); }
    std::size_t size() const { return list_.size(); }

    // Ends `socket` after `reply` (possibly nothing).
    void add(int socket, std::string reply, Clock::time_point now) {
        Drain d;
        d.socket = socket;
        d.out = std::move(reply);
        d.began = now;
        d.until = now + (stopping_ ? kStopDrainTime : kDrainWindow);
        d.limit = now + (stopping_ ? kStopDrainTime : kDrainLimit);
        if (!write(d)) {
            close_drained(socket);
            return;
        }
        make_room(now);
        list_.push_back(std::move(d));
    }

    // From the stop on, every drain ends within kStopDrainTime.
    void stop(Clock::time_point now) {
        stopping_ = true;
        for (Drain& d : list_) {
            d.until = std::min(d.until, now + kStopDrainTime);
            d.limit = std::min(d.limit, now + kStopDrainTime);
        }
    }

    // Appends one entry per drain, in order; serve() takes their results before anything is added.
    void watch(std::vector<pollfd>& fds) const {
        for (const Drain& d : list_) {
            const short events = static_cast<short>((d.client_ended ? 0 : POLLIN) | (out_left(d) ? POLLOUT : 0));
            fds.push_back({d.socket, events, 0});
        }
    }

    void serve(const pollfd* results, std::size_t count) {
        // Highest first: a removal moves in the last drain, which has been served already.
        for (std::size_t i = std::min(count, list_.size()); i-- > 0;) {
            if (results[i].revents != 0 && !serve_one(list_[i], results[i].revents)) remove(i);
        }
    }

    void expire(Clock::time_point now) {
        for (std::size_t i = list_.size(); i-- > 0;) {
            if (now >= list_[i].until && !still_taking_reply(list_[i], now)) remove(i);
        }
    }

    Clock::time_point next_end(Clock::time_point later) const {
        for (const Drain& d : list_) later = std::min(later, d.until);
        return later;
    }

    // The stop's last step: serves the drains until each has ended.
    void finish() {
        std::vector<pollfd> fds;
        while (!list_.empty()) {
            const Clock::time_point now = Clock::now();
            expire(now);
            if (list_.empty()) break;
            fds.clear();
            watch(fds);
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_end(now + 1s) - now).count();
            if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0))) > 0) {
                serve(fds.data(), fds.size());
            }
        }
    }

private:
    struct Drain {
        int socket = -1;
        std::string out;  // the reply, sent as the socket takes it
        std::size_t sent = 0;
        bool ended = false;         // our side is shut down
        bool client_ended = false;  // the client's side too
        std::size_t dropped = 0;
        Clock::time_point began;
        Clock::time_point until;  // the drain ends here, unless the client is still taking the reply
        Clock::time_point limit;  // and here in any case
        int unread = INT_MAX;     // reply bytes the client had not taken at the last look
    };

    static bool out_left(const Drain& d) { return d.sent < d.out.size(); }
    static bool done(const Drain& d) { return d.ended && d.client_ended; }

    // Sends what the socket takes now; shuts our side down once the reply is out. False when the peer is gone.
    static bool write(Drain& d) {
        while (out_left(d)) {
            const ssize_t n =
                ::send(d.socket, d.out.data() + d.sent, d.out.size() - d.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            d.sent += static_cast<std::size_t>(n);
        }
        if (!d.ended) {
            ::shutdown(d.socket, SHUT_WR);
            d.ended = true;
        }
        return true;
    }

    // False when the drain is over: the client's end once the reply is out, a reset, or enough dropped.
    static bool serve_one(Drain& d, short events) {
        if ((events & POLLERR) != 0) return false;
        if ((events & POLLOUT) != 0 && !write(d)) return false;
        if (!d.client_ended && (events & (POLLIN | POLLHUP)) != 0) {
            char sink[65536];
            const ssize_t got = ::recv(d.socket, sink, sizeof sink, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
            if (got < 0) return false;
            if (got == 0) d.client_ended = true;
            d.dropped += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
            if (d.dropped >= kDrainBytes) return false;
        }
        return !done(d);
    }

    // A client still reading a large reply slowly keeps its connection while it makes progress, up to the limit.
    static bool still_taking_reply(Drain& d, Clock::time_point now) {
        int unread = 0;
        if (now >= d.limit || ::ioctl(d.socket, SIOCOUTQ, &unread) != 0 || unread == 0 || unread >= d.unread) {
            return false;
        }
        d.unread = unread;
        d.until = std::min(now + kDrainWindow, d.limit);
        return true;
    }

    // At full size the oldest drain gives way if it is past its first window (a client still taking a large reply
    // slowly); while none is, the drains grow to their ceiling, and there the oldest gives way whatever its age. The
    // newest is never the one: its reply has only just gone out.
    void make_room(Clock::time_point now) {
        if (list_.size() < full_size_) return;
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < list_.size(); ++i) {
            if (list_[i].began < list_[oldest].began) oldest = i;
        }
        if (now - list_[oldest].began >= kDrainWindow || list_.size() >= kDrainCeiling * full_size_) {
            remove(oldest);
        }
    }

    void remove(std::size_t index) {
        close_drained(list_[index].socket);
        list_[index] = std::move(list_.back());
        list_.pop_back();
    }

    const std::size_t full_size_;
    bool stopping_ = false;
    std::vector<Drain> list_;
};

// ---- The stop's listener ------------------------------------------------------------------------------------------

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
    const Clock::time_point until = Clock::now() + kBacklogMost;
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
        if (::poll(&p, 1, static_cast<int>(std::min(left, std::chrono::milliseconds(kBacklogQuiet)).count())) == 0) {
            return;
        }
    }
}

void set_timeouts(int socket) {
    const timeval timeout{static_cast<time_t>(std::chrono::seconds(kSocketTimeout).count()), 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// ---- The acceptor -------------------------------------------------------------------------------------------------

// Accepts connections and watches them, without a worker, until their request head has arrived; only a complete and
// valid head takes one of the max_clients workers. Refusals it makes itself (malformed or oversized heads, heads
// that do not arrive in time, a busy or stopping server) and the ends of every answered connection are written and
// drained here too, so no slow or idle client holds a worker.
//
// Every connection whose head is still arriving is read as its bytes come. A newcomer is read in the round that
// accepts it, so a head that came with its connection goes to a worker (or is refused) at once and waits nowhere.
// The others wait in max_waiting places and beyond them in a line as long, read alike; nothing is turned away while
// there is room. While every place is taken, a head must come within kBusyHeadLimit of its connection. When places
// and line are full, the one turned away is one that has sent nothing, the longest waiting first (an idle connection
// opened ahead of need: closed quietly); else one that has begun its head but is past its first window
// (kFirstWindow), the longest waiting first; else the newest (both told the server is busy). A newcomer is not taken
// for silent within kNewcomerGrace of its connection, unless newcomers crowd in faster than that, and while one is in
// its grace no begun head gives way. So a client that sends its head at a client's pace keeps its place beside any
// number of silent connections, and a head still arriving is never pushed out by the crowd behind it within its
// first window.
class Acceptor {
public:
    explicit Acceptor(std::shared_ptr<ServerState> shared)
        : shared_(std::move(shared)), state_(*shared_), drains_(kDrainsPerPlace * state_.options.max_waiting) {}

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
        stop();
    }

private:
    struct Waiting {
        int socket;
        std::string buffer;
        HeadScan scan;
        Clock::time_point accepted;
        Clock::time_point heard;  // the last byte, or the accept
        std::uint64_t order;      // of the accepts: a lower one waited longer
    };

    // ---- Places and line: who waits for its head, and who gives way ---------------------------------------------

    bool places_taken() const { return waiting_.size() >= state_.options.max_waiting; }

    std::size_t room() const { return (1 + kLinePerPlace) * state_.options.max_waiting; }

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
                refuse_waiting(index, error_response(503, "Service Unavailable", "server is busy"));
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

    // ---- Windows ------------------------------------------------------------------------------------------------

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
        const Clock::time_point now = Clock::now();
        for (const int socket : sockets) drains_.add(socket, {}, now);
    }

    void expire(Clock::time_point now) {
        const bool busy = places_taken();
        for (std::size_t i = waiting_.size(); i-- > 0;) {
            if (now >= head_deadline(waiting_[i], busy)) drop_waiting(i);
        }
        drains_.expire(now);
    }

    // The wake pipe, the listener, the drains, then the waiting connections.
    void build_poll_set(Clock::time_point now) {
        fds_.clear();
        fds_.push_back({state_.wake_read, POLLIN, 0});
        const bool accepting = now >= accept_resume_;
        fds_.push_back({accepting ? state_.listener.load() : -1, POLLIN, 0});
        drains_.watch(fds_);
        for (const Waiting& w : waiting_) fds_.push_back({w.socket, POLLIN, 0});
    }

    int poll_timeout_ms(Clock::time_point now) const {
        Clock::time_point next = now + std::chrono::seconds(60);
        if (now < accept_resume_) next = std::min(next, accept_resume_);
        const bool busy = places_taken();
        for (const Waiting& w : waiting_) next = std::min(next, head_deadline(w, busy));
        next = next_judgement(next);
        next = drains_.next_end(next);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        return static_cast<int>(std::max<long long>(wait, 0));
    }

    void clear_wakes() {
        char sink[64];
        while (::read(state_.wake_read, sink, sizeof sink) > 0) {
        }
    }

    void serve_events(Clock::time_point now) {
        const std::size_t drain_count = fds_.size() - 2 - waiting_.size();
        const std::size_t waiting_count = waiting_.size();
        // Drains first: the others add to them. Waiting ones highest first: a removal moves in the last one, which
        // has been served already, and newcomers go to the end.
        drains_.serve(fds_.data() + 2, drain_count);
        for (std::size_t i = waiting_count; i-- > 0;) {
            if (fds_[2 + drain_count + i].revents != 0) serve_waiting(i, now);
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
                pause_ = std::min(pause_ * 2, std::chrono::milliseconds(kAcceptBackoffMax));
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
                refuse_waiting(index, error_response(400, "Bad Request", "request ended before it was complete"));
            }
            return;
        }
        w.buffer.append(piece, static_cast<std::size_t>(got));
        w.heard = now;
        ReadResult outcome;
        switch (w.scan.look(w.buffer, state_.options.max_header_bytes, outcome)) {
        case HeadScan::State::incomplete: break;
        case HeadScan::State::complete: start_request(index, w.scan.head_size()); break;
        case HeadScan::State::refused:
            refuse_waiting(index, error_response(outcome.status, outcome.reason, outcome.message));
            break;
        }
    }

    // A complete head: checked here, then served on a worker when one is free.
    void start_request(std::size_t index, std::size_t head_size) {
        Request request;
        ReadResult outcome;
        std::uint64_t content_length = 0;
        const Waiting& w = waiting_[index];
        if (!parse_request_head(std::string_view(w.buffer).substr(0, head_size), request, content_length, outcome)) {
            refuse_waiting(index, error_response(outcome.status, outcome.reason, outcome.message));
            return;
        }
        if (content_length > state_.options.max_body_bytes) {
            refuse_waiting(index, error_response(413, "Content Too Large", "request body is too large"));
            return;
        }
        std::unique_lock lock(state_.mutex);
        if (!state_.running.load()) {
            lock.unlock();
            refuse_waiting(index, stopping_response());
            return;
        }
        if (state_.clients.size() >= state_.options.max_clients) {
            lock.unlock();
            refuse_waiting(index, error_response(503, "Service Unavailable", "server is busy"));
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
            drains_.add(taken.socket,
                        reply_text(error_response(503, "Service Unavailable", "could not start request worker"),
                                   asks_head_only(taken.buffer)),
                        Clock::now());
        }
    }

    // Refuses a waiting connection with an error reply; a HEAD request gets its head alone.
    void refuse_waiting(std::size_t index, const Response& refusal) {
        Waiting w = take_waiting(index);
        drains_.add(w.socket, reply_text(refusal, asks_head_only(w.buffer)), Clock::now());
    }

    // Lets a waiting connection go when its time is up: one that never sent a byte is closed quietly (an idle
    // connection a client opened ahead of need), one with part of a head is told it timed out.
    void drop_waiting(std::size_t index) {
        if (sent_nothing(waiting_[index])) {
            remove_waiting_quietly(index);
        } else {
            refuse_waiting(index, error_response(408, "Request Timeout", "request timed out"));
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

    // ---- The stop -----------------------------------------------------------------------------------------------

    // No connection the server was given goes without a reply: heads still arriving, and connections the kernel
    // accepted into the listen backlog, are told the server is stopping; a reply being made gets kStopGrace to go out
    // (a worker still waiting for a body stops waiting and answers the same); then every connection ends as any
    // other, its input drained, within kStopDrainTime.
    void stop() {
        const Clock::time_point began = Clock::now();
        drains_.stop(began);
        while (!waiting_.empty()) refuse_waiting(waiting_.size() - 1, stopping_response());
        const int listener = state_.listener.exchange(kNoSocket);
        if (listener != kNoSocket) {
            refuse_new_connections(listener);
            std::vector<int> backlog;
            take_backlog(listener, backlog);
            const std::string stopping = reply_text(stopping_response(), false);
            for (const int socket : backlog) drains_.add(socket, stopping, Clock::now());
            ::close(listener);
        }

        const Clock::time_point grace_end = began + kStopGrace;
        bool cut = false;
        for (;;) {
            take_handed_back();
            {
                std::lock_guard lock(state_.mutex);
                if (state_.clients.empty() && state_.handed_back.empty()) {
                    state_.acceptor_open = false;
                    break;
                }
                // A worker still sending to a client that does not read is cut off once the grace is over.
                if (!cut && Clock::now() >= grace_end) {
                    for (const int socket : state_.clients) ::shutdown(socket, SHUT_RDWR);
                    cut = true;
                }
            }
            const Clock::time_point now = Clock::now();
            drains_.expire(now);
            fds_.clear();
            fds_.push_back({state_.wake_read, POLLIN, 0});
            drains_.watch(fds_);
            const Clock::time_point next = drains_.next_end(cut ? now + 1s : std::min(now + 1s, grace_end));
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
            if (::poll(fds_.data(), fds_.size(), static_cast<int>(std::max<long long>(wait, 0))) > 0) {
                if (fds_[0].revents != 0) clear_wakes();
                drains_.serve(fds_.data() + 1, fds_.size() - 1);
            }
        }
        drains_.finish();
    }

    std::shared_ptr<ServerState> shared_;
    ServerState& state_;
    std::vector<Waiting> waiting_;
    Drains drains_;
    std::vector<pollfd> fds_;
    Clock::time_point accept_resume_{};
    std::uint64_t accepts_ = 0;
    std::chrono::milliseconds pause_ = kAcceptBackoffFirst;
};

}  // namespace

void accept_connections(std::shared_ptr<ServerState> shared) { Acceptor(std::move(shared)).run(); }

void finish_client(ServerState& state, int socket) {
    std::lock_guard lock(state.mutex);
    state.clients.erase(socket);
    if (state.acceptor_open) {
        state.handed_back.push_back(socket);
        // Under the mutex while the acceptor is open, so the pipe is still there.
        (void)!::write(state.wake_write, "w", 1);
    } else {
        close_drained(socket);  // no worker outlives the acceptor; kept only so that none is closed undrained
    }
}

}  // namespace kestov::http::detail
