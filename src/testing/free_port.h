// A loopback port nobody listens on at the moment of asking, for tests and benchmarks that start
// a server of their own (0 when the system gives none).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>

namespace test_support {

namespace detail {

// True when a listener could bind the loopback port now; 0 asks the system for one, which `port` then names.
inline bool bindable(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (bound) port = ntohs(address.sin_port);
    ::close(fd);
    return bound;
}

}  // namespace detail

// Chosen below the range the system takes local ports of outgoing connections from: a port from that range can
// be taken by any client socket on the machine between this check and the server's own bind (tests running
// beside each other open thousands of connections), and the server then cannot listen.
inline int free_port() {
    int first_ephemeral = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> first_ephemeral;
    constexpr int kLowest = 10000;
    if (first_ephemeral > kLowest + 1000) {
        thread_local std::mt19937 pick(
            static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(::getpid()) ^
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::uniform_int_distribution<int> below(kLowest, first_ephemeral - 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            int port = below(pick);
            if (detail::bindable(port)) return port;
        }
    }
    int port = 0;
    return detail::bindable(port) ? port : 0;
}

}  // namespace test_support
