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
// asked for) its body; status 0 when none came (nothing listens, or no reply within 10 s).
inline Reply raw_get(int port, const std::string& target, bool keep_body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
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

// Eight clients reading the frame, the state and guest memory in a loop, as tools that watch the
// game do, until stopped; each route's work waits for the main thread.
class Readers {
public:
    explicit Readers(int port) {
        static const char* const kTargets[] = {"/fb.ppm", "/state", "/mem?addr=577A00&len=64"};
        for (size_t i = 0; i < 8; ++i) {
            threads_.emplace_back([this, port, i] {
                for (size_t k = i; !done_; ++k) {
                    const int status = raw_get(port, kTargets[k % 3], false).status;
                    if (status == 200) {
                        ++answered_;
                    } else if (status == 0) {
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

private:
    std::atomic<bool> done_{false};
    std::atomic<int> answered_{0};
    std::atomic<int> odd_{0};
    std::vector<std::thread> threads_;
};

}  // namespace program_test
