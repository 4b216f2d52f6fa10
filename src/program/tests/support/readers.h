// Tools reading the running program over its control channel, on sockets of their own (no process
// per request): one GET read to the connection's end, and eight clients reading in a loop.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "program/tests/support/live_program.h"

namespace program_test {

// One GET on a connection of its own, read to the connection's end: the reply's status and (when
// asked for) its body; status 0 when none came (nothing listens, or no reply within 10 s). `asked`,
// when given, tells whether the request went out on a connection: status 0 then means it was closed
// without a reply.
inline Reply raw_get(int port, const std::string& target, bool keep_body, bool* asked = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    if (asked != nullptr) *asked = sent;
    if (sent) {
        char buffer[65536];
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 10000);
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Without the body, the status line is all that is kept.
            if (keep_body || reply.size() < 16) reply.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    Reply out;
    if (reply.rfind("HTTP/1.1 ", 0) != 0) return out;
    out.status = std::atoi(reply.c_str() + 9);
    const size_t body = reply.find("\r\n\r\n");
    if (keep_body && body != std::string::npos) out.body = reply.substr(body + 4);
    return out;
}

// A request of the tool that drives the game beside the readers, sent again while the channel's
// eight workers are all taken (503 "server is busy", which changes nothing); `sent` is when the
// request that was taken went out.
inline Reply driven(int port, const std::string& target, std::chrono::steady_clock::time_point* sent = nullptr) {
    Reply reply;
    for (int i = 0; i < 1000; ++i) {
        if (sent != nullptr) *sent = std::chrono::steady_clock::now();
        reply = raw_get(port, target, true);
        if (reply.status != 503 || reply.body != "server is busy\n") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return reply;
}

// Eight clients reading the frame, the state and guest memory in a loop, as tools that watch the
// game do, until stopped; each route's work waits for the main thread.
class Readers {
public:
    explicit Readers(int port) {
        static const char* const kTargets[] = {"/fb.ppm", "/state", "/mem?addr=577A00&len=64"};
        for (size_t i = 0; i < 8; ++i) {
            threads_.emplace_back([this, port, i] {
                for (size_t k = i; !done_; ++k) {
                    bool asked = false;
                    const int status = raw_get(port, kTargets[k % 3], false, &asked).status;
                    if (status != 0) last_reply_ns_.store(now_ns());
                    if (status == 200) {
                        ++answered_;
                    } else if (status == 0) {
                        if (asked) ++bare_;
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the channel is gone
                    } else if (status != 503) {
                        ++odd_;
                    }
                }
            });
        }
    }
    ~Readers() { stop(); }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    // True once the readers have had a few answers (within 30 s).
    bool reading() {
        for (int i = 0; i < 3000 && answered_ < 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return answered_ >= 16;
    }
    void stop() {
        done_ = true;
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    // Replies other than 200 and 503.
    int odd() const { return odd_; }
    // Requests that went out on a connection closed without a reply.
    int bare() const { return bare_; }
    // When the last reply of any status came (the clock's epoch when none did).
    std::chrono::steady_clock::time_point last_reply() const {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_reply_ns_.load()));
    }

private:
    static int64_t now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::atomic<bool> done_{false};
    std::atomic<int> bare_{0};
    std::atomic<int64_t> last_reply_ns_{0};
    std::atomic<int> answered_{0};
    std::atomic<int> odd_{0};
    std::vector<std::thread> threads_;
};

}  // namespace program_test
