// The support library's embedded HTTP/1.0 and HTTP/1.1 server.
//
// One IPv4 listener and one acceptor thread, which watches each connection until its request head has arrived
// (at most max_waiting at once; idle and slow clients hold no worker), answers refusals itself, and hands each
// complete head to a detached worker thread (at most max_clients at a time; beyond that "server is busy", sent
// once the head is read). Each connection carries exactly one request and one reply marked "Connection: close";
// every reply to a HEAD request is its head alone, refusals included, and every reply goes out whole: what the
// client sends after its request is read and dropped until it closes (within bounds), never left to reset the
// connection, and a crowd of clients that do not close never costs the newest reply its drain. A request line
// that is not method SP target SP version, with a token for the method and only the bytes a request target may hold
// (RFC 9112), is refused before the handler. There is no keep-alive, chunked transfer or TLS. Paths and methods are
// otherwise the handler's business. The server logs through kestov::log under the name "http".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestov/http_options.hpp"
#include "kestov/http_request.hpp"

namespace kestov::http {

struct Response {
    int status = 200;
    std::string reason = "OK";
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;       // sent when file_path is empty
    std::string file_path;  // when set, the body is this regular file's content, streamed

    static Response text(int status, std::string reason, std::string body);
    static Response json(int status, std::string reason, std::string body);
    static Response binary(int status, std::string reason, std::string content_type, std::string body);
    static Response file(int status, std::string reason, std::string content_type, std::string path);
};

// Runs on the connection's worker thread; several calls may run at once. An exception becomes a 500 reply.
using Handler = std::function<Response(const Request&)>;

namespace detail {
struct ServerState;
}

class Server {
public:
    Server(ServerOptions options, Handler handler);
    ~Server();  // stops first
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts listening and accepting; true when running afterwards (also when it already was). A failed start
    // logs why and leaves nothing open; it may be tried again.
    bool start();
    // Stops accepting and returns once every worker has finished. No connection it was given goes without a reply:
    // those whose request had not arrived (heads still coming or completing, those still in the listen backlog) and
    // requests whose body was still being read get 503 "server is stopping"; a reply being made gets a moment to go
    // out whole before its connection is shut down. Starting again afterwards is allowed.
    void stop();
    bool running() const;
    // The bound port while running (the system's choice when the options said 0), else 0.
    std::uint16_t port() const;

private:
    std::shared_ptr<detail::ServerState> state_;
};

}  // namespace kestov::http
