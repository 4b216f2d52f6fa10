#pragma once

#include <cstddef>
#include <cstdint>

namespace kestov::http {

// Which interfaces the server listens on. Any value other than LocalNetwork
// means Loopback.
enum Exposure : int {
    Loopback = 0,      // 127.0.0.1
    LocalNetwork = 1,  // every IPv4 interface
};

struct ServerOptions {
    std::uint16_t port = 0;  // 0: the system chooses
    Exposure exposure = Loopback;
    std::size_t max_header_bytes = 16384;  // request line + headers + blank line; must be > 15
    std::size_t max_body_bytes = 1 << 20;  // largest accepted Content-Length
    std::size_t max_clients = 8;           // requests served at once (each on a worker); must not be 0
    // Connections whose request head is still arriving, watched by the acceptor without a worker; must not be 0.
    // A head that comes with its connection takes no place. Beyond the places a line as long; when both are
    // full, one that has sent nothing gives way first, then one past its first second whose head is still
    // arriving. While every place is taken, a head must arrive within a few seconds.
    std::size_t max_waiting = 64;
    // Listen backlog; must be > 0. Deep enough that a crowd reconnecting as fast as it is let go does not fill it:
    // a connection the system drops waits a second or more for its retry.
    int backlog = 256;
    // The whole request, head and body, must arrive within this (and no 5 s may pass without a byte), so a
    // client that trickles its request cannot hold a place for long.
    int request_timeout_ms = 10000;
    // False: the request goes to the handler once its head is complete and the body is not waited
    // for (Content-Length is still checked); for handlers that never read a body.
    bool read_body = true;
};

}  // namespace kestov::http
