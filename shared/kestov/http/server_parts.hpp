// What the HTTP server's two halves share. server.cpp: the wire format, the workers, start and stop. acceptor.cpp:
// the acceptor's scheduling (who waits for a head, who gives way, how every connection ends, the stop's part).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "kestov/http_reader.hpp"
#include "kestov/http_server.hpp"
#include "kestov/log.hpp"

namespace kestov::http::detail {

inline constexpr int kNoSocket = -1;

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
    // Readable from the stop on (never read): a worker still waiting for a request body stops waiting.
    int stop_read = kNoSocket;
    int stop_write = kNoSocket;

    std::mutex mutex;                 // guards clients, handed_back and acceptor_open
    std::unordered_set<int> clients;  // connections on a worker
    std::vector<int> handed_back;     // answered connections the acceptor is to end
    bool acceptor_open = false;       // the acceptor still takes handed-back connections
};

void log_line(Level level, const std::string& text);
std::string socket_error(int err);

Response error_response(int status, std::string reason, const std::string& message);
Response stopping_response();
// A reply with its body in memory as the bytes that go out; for a HEAD request its head alone.
std::string reply_text(const Response& response, bool head_only);

// The worker: the rest of a request whose head the acceptor has read and checked, the handler and the reply; ends
// with finish_client.
void serve_client(std::shared_ptr<ServerState> state, int socket, Request request, std::string buffer,
                  std::size_t head_size, std::uint64_t content_length, Clock::time_point deadline);

// The acceptor thread's body: accepting and scheduling until the stop, then the stop's part (answering what it
// holds, waiting for the workers, ending every connection).
void accept_connections(std::shared_ptr<ServerState> shared);

// Ends a worker's connection: it goes back to the acceptor, which ends it as it ends every connection.
void finish_client(ServerState& state, int socket);

}  // namespace kestov::http::detail
