#include "kestov/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestov/http_request.hpp"
#include "kestov/log.hpp"
#include "log_capture.hpp"
#include "temp_folder.hpp"

using namespace kestov::http;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- helpers

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

class Connection {
public:
    explicit Connection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        // A generous timeout only so that a broken server fails the test instead of hanging it.
        const timeval timeout{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void send(const std::string& text) const {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // Everything until the server closes the connection.
    std::string receive_all() const {
        std::string out;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            // A receive with a timeout is cut short by any signal the process catches (glibc's own among them).
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string exchange(std::uint16_t port, const std::string& request) {
    Connection c(port);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.receive_all();
}

std::string reply(int status, const std::string& reason, const std::string& type, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

std::string text_reply(int status, const std::string& reason, const std::string& body) {
    return reply(status, reason, "text/plain; charset=utf-8", body);
}

// What a HEAD request gets of `whole`: its head, through the blank line.
std::string head_of(const std::string& whole) { return whole.substr(0, whole.find("\r\n\r\n") + 4); }

// Runs curl with `arguments`, the reply (head and body, as received) going to a file that is returned.
std::string curl(const std::string& arguments, const TempFolder& dir) {
    const fs::path out = dir.path() / "curl-out";
    const std::string command = "curl -sS -i -o '" + out.string() + "' " + arguments;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return TempFolder::read(out);
}

ServerOptions test_options() {
    ServerOptions options;
    options.port = 0;
    options.exposure = Loopback;
    options.max_header_bytes = 1024;
    options.max_body_bytes = 4096;
    options.max_clients = 8;
    options.backlog = 16;
    return options;
}

std::string describe(const Request& r) {
    std::string text = r.method + " " + std::string(r.path()) + " [" + std::string(r.query()) + "] " + r.body;
    text += " host=" + r.host.value_or("-") + " origin=" + r.origin.value_or("-") +
            " site=" + r.sec_fetch_site.value_or("-");
    return text + "\n";
}

Response echo_routes(const Request& r) {
    if (r.path() == "/json") return Response::json(201, "Created", "{\"ok\":true}\n");
    if (r.path() == "/default") return Response{};
    if (r.path() == "/empty") return Response::binary(204, "No Content", "application/octet-stream", "");
    if (r.path() == "/form") {
        std::vector<FormField> fields;
        std::string error;
        if (!parse_form_urlencoded(r.query(), fields, error)) return Response::text(400, "Bad Request", error + "\n");
        std::string out;
        for (const auto& f : fields) out += f.name + "=" + f.value + ";";
        return Response::text(200, "OK", out + "\n");
    }
    return Response::text(200, "OK", describe(r));
}

std::string url(const Server& server, const std::string& target) {
    return "'http://127.0.0.1:" + std::to_string(server.port()) + target + "'";
}

// ---------------------------------------------------------------- tests

TEST(HttpServer, CurlRepliesAreByteExact) {
    TempFolder dir;
    Server server(test_options(), echo_routes);
    ASSERT_TRUE(server.start());
    ASSERT_NE(server.port(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    EXPECT_EQ(curl(url(server, "/hello?x=1"), dir),
              text_reply(200, "OK", "GET /hello [x=1]  host=" + host + " origin=- site=-\n"));
    EXPECT_EQ(curl(url(server, "/json"), dir), reply(201, "Created", "application/json", "{\"ok\":true}\n"));
    EXPECT_EQ(curl(url(server, "/default"), dir), text_reply(200, "OK", ""));
    EXPECT_EQ(curl(url(server, "/empty"), dir), reply(204, "No Content", "application/octet-stream", ""));
    EXPECT_EQ(curl("--data 'a=1&b=2' " + url(server, "/post"), dir),
              text_reply(200, "OK", "POST /post [] a=1&b=2 host=" + host + " origin=- site=-\n"));
    EXPECT_EQ(curl(url(server, "/form?a=1&&b=%41%2b+x&c"), dir), text_reply(200, "OK", "a=1;b=A+ x;c=;\n"));
    // The cross-site markers reach the handler.
    EXPECT_EQ(curl("-H 'Origin: http://evil.example' -H 'Sec-Fetch-Site: cross-site' " + url(server, "/x"), dir),
              text_reply(200, "OK", "GET /x []  host=" + host + " origin=http://evil.example site=cross-site\n"));
    // An HTTP/1.0 request is answered as HTTP/1.1.
    EXPECT_EQ(curl("--http1.0 " + url(server, "/old"), dir),
              text_reply(200, "OK", "GET /old []  host=" + host + " origin=- site=-\n"));
    // Error replies the server makes by itself.
    EXPECT_EQ(curl("-H 'X-Big: " + std::string(1100, 'a') + "' " + url(server, "/"), dir),
              text_reply(431, "Request Header Fields Too Large", "request headers are too large\n"));
    EXPECT_EQ(curl("-H 'Transfer-Encoding: chunked' --data x " + url(server, "/"), dir),
              text_reply(501, "Not Implemented", "Transfer-Encoding is not supported\n"));
    EXPECT_EQ(curl("--data-binary @/dev/null -H 'Content-Length: 4097' " + url(server, "/"), dir),
              text_reply(413, "Content Too Large", "request body is too large\n"));
}

TEST(HttpServer, MalformedRequestsGetTheirFixedReplies) {
    Server server(test_options(), echo_routes);
    ASSERT_TRUE(server.start());
    const struct {
        std::string request;
        std::string expected;
    } cases[] = {
        {"GET  / HTTP/1.1\r\n\r\n", text_reply(400, "Bad Request", "malformed request line\n")},
        {"GET / HTTP/1.1\r\nbad\r\n\r\n", text_reply(400, "Bad Request", "malformed request header\n")},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         text_reply(400, "Bad Request", "invalid Content-Length\n")},
        {"GET / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc",
         text_reply(400, "Bad Request", "request ended before it was complete\n")},
        {"GET / HTTP/1.2\r\n\r\n",
         text_reply(505, "HTTP Version Not Supported", "only HTTP/1.0 and HTTP/1.1 are supported\n")},
        {"GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
         text_reply(200, "OK", "GET / [] abc host=- origin=- site=-\n")},
        // Line feeds in a body that came with the head are the body's, not the head's bare line feeds.
        {"POST /p HTTP/1.1\r\nContent-Length: 4\r\n\r\na\nb\n",
         text_reply(200, "OK", "POST /p [] a\nb\n host=- origin=- site=-\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Connection conn(server.port());
        ASSERT_TRUE(conn.connected());
        conn.send(c.request);
        ::shutdown(conn.fd(), SHUT_WR);  // the truncated body case needs the end of the request
        EXPECT_EQ(conn.receive_all(), c.expected);
    }
}

// A handler that holds its worker until released, so that tests can fill every worker.
class Gate {
public:
    Response pass(const Request& r) {
        if (r.path() != "/held") return echo_routes(r);
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return Response::text(200, "OK", "released\n");
    }
    void wait_entered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

TEST(HttpServer, BusyWorkersRefuseAfterTheHeadAndStopEndsBlockedWorkers) {
    // One worker of a second server waits in a send to a peer that never reads.
    Server big(test_options(), [](const Request&) { return Response::text(200, "OK", std::string(32 << 20, 'x')); });
    ASSERT_TRUE(big.start());
    Connection stalled(big.port());
    stalled.send("GET / HTTP/1.1\r\n\r\n");
    char first = 0;
    ASSERT_EQ(::recv(stalled.fd(), &first, 1, 0), 1);  // the worker is sending

    Gate gate;
    ServerOptions options = test_options();
    options.max_body_bytes = 4000000;
    Server server(options, [&gate](const Request& r) { return gate.pass(r); });
    ASSERT_TRUE(server.start());
    const std::uint16_t port = server.port();
    // Seven workers wait for a body that does not come, one in its handler.
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 7; ++i) {
        held.push_back(std::make_unique<Connection>(port));
        held.back()->send("POST /body HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    }
    Connection in_handler(port);
    in_handler.send("GET /held HTTP/1.1\r\n\r\n");
    gate.wait_entered(1);

    // The ninth request is read and refused whole, though it still sends a body the server never reads.
    const std::string busy = text_reply(503, "Service Unavailable", "server is busy\n");
    std::string refused;
    for (int i = 0; i < 200; ++i) {
        Connection ninth(port);
        ninth.send("POST /more HTTP/1.1\r\nContent-Length: 4000000\r\n\r\n" + std::string(4000000, 'b'));
        refused = ninth.receive_all();
        if (refused == busy) break;
        // The seven bodies' workers may not all have started yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(refused, busy);
    // A HEAD request is refused with the head alone.
    EXPECT_EQ(exchange(port, "HEAD / HTTP/1.1\r\n\r\n"), head_of(busy));

    // A finished request frees its worker for a newcomer.
    held[0]->send("defghij");
    EXPECT_EQ(held[0]->receive_all(), text_reply(200, "OK", "POST /body [] abcdefghij host=- origin=- site=-\n"));
    held.erase(held.begin());
    std::string next;
    for (int i = 0; i < 200 && next.rfind("HTTP/1.1 200", 0) != 0; ++i) {
        next = exchange(port, "GET /next HTTP/1.1\r\n\r\n");
        if (next.rfind("HTTP/1.1 200", 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(next, text_reply(200, "OK", "GET /next []  host=- origin=- site=-\n"));

    // Six workers wait in a receive (well within its 5-second timeout), one in a send; the one in the handler
    // answers once it is released.
    std::thread release([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate.open();
    });
    server.stop();
    big.stop();
    release.join();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.port(), 0);
    EXPECT_EQ(big.port(), 0);
    // A body cut off by the stop: the request is told the server is stopping.
    for (const auto& c : held) {
        EXPECT_EQ(c->receive_all(), text_reply(503, "Service Unavailable", "server is stopping\n"));
    }
    EXPECT_EQ(in_handler.receive_all(), text_reply(200, "OK", "released\n"));
}

// A client trickling `head` one byte every 100 ms until it ends or the server closes the connection.
class HeadTrickler {
public:
    HeadTrickler(std::uint16_t port, std::string head) : connection_(port), head_(std::move(head)) {
        connection_.send(head_.substr(0, 1));  // no longer idle from here on
        thread_ = std::thread([this] {
            for (std::size_t i = 1; i < head_.size() && !stop_; ++i) {
                if (::send(connection_.fd(), head_.data() + i, 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~HeadTrickler() {
        stop_ = true;
        thread_.join();
    }
    std::string reply() const { return connection_.receive_all(); }

private:
    Connection connection_;
    std::string head_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HttpServer, SlowAndIdleConnectionsHoldNoWorker) {
    // Two workers, and forty connections that send nothing or trickle their heads: requests that have arrived
    // are still served at once.
    ServerOptions options = test_options();
    options.max_clients = 2;
    Server server(options, echo_routes);
    ASSERT_TRUE(server.start());
    std::vector<std::unique_ptr<Connection>> idle;
    std::vector<std::unique_ptr<HeadTrickler>> slow;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<Connection>(server.port()));
        slow.push_back(std::make_unique<HeadTrickler>(
            server.port(), "GET /slow HTTP/1.1\r\nHost: " + std::string(200, 'x') + "\r\n\r\n"));
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(exchange(server.port(), "GET /quick HTTP/1.1\r\n\r\n"),
                  text_reply(200, "OK", "GET /quick []  host=- origin=- site=-\n"));
    }
    // An idle connection that sends its request at last is served as well.
    idle[0]->send("GET /late HTTP/1.1\r\n\r\n");
    EXPECT_EQ(idle[0]->receive_all(), text_reply(200, "OK", "GET /late []  host=- origin=- site=-\n"));
}

std::string served_get(const std::string& path) {
    return text_reply(200, "OK", "GET " + path + " []  host=- origin=- site=-\n");
}

const std::string kBusy = text_reply(503, "Service Unavailable", "server is busy\n");

using Connections = std::vector<std::unique_ptr<Connection>>;

// A started server with `places` waiting places (and a line as long).
std::unique_ptr<Server> server_with_places(std::size_t places, int request_timeout_ms = 10000) {
    ServerOptions options = test_options();
    options.max_waiting = places;
    options.request_timeout_ms = request_timeout_ms;
    auto server = std::make_unique<Server>(options, echo_routes);
    EXPECT_TRUE(server->start());
    return server;
}

// `count` connections that have begun the heads of GET <name>0, <name>1, ... in this order.
Connections begin_heads(std::uint16_t port, const std::string& name, int count) {
    Connections clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Connection>(port));
        clients.back()->send("GET " + name + std::to_string(i) + " HTTP/1.1\r\n");
    }
    return clients;
}

// Ends each head that begin_heads began, in order, and expects it served.
void expect_heads_ended_are_served(const Connections& clients, const std::string& name) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(name + std::to_string(i));
        clients[i]->send("\r\n");
        EXPECT_EQ(clients[i]->receive_all(), served_get(name + std::to_string(i)));
    }
}

TEST(HttpServer, WhenPlacesAndLineAreFullSilentConnectionsGiveWayFirst) {
    const auto server = server_with_places(2, 60000);  // two places and a line of two

    // A head begun first, then three idle connections: places and line full. Past the first window, each newcomer
    // whose head has begun turns away the idle one that has waited longest, closed without a word; then the begun
    // head past its first window; then, every head begun and young, the newest.
    Connection partial(server->port());
    partial.send("GET /partial HTTP/1.1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<Connection>(server->port()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // accepted in this order
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Connections newcomers;
    const auto newcomer = [&](int i) {
        Connections one = begin_heads(server->port(), "/new" + std::to_string(i) + "-", 1);
        newcomers.push_back(std::move(one.front()));
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        newcomer(i);
        EXPECT_EQ(idle[static_cast<std::size_t>(i)]->receive_all(), "");
    }
    newcomer(3);
    EXPECT_EQ(partial.receive_all(), kBusy);
    newcomer(4);
    EXPECT_EQ(newcomers[4]->receive_all(), kBusy);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        newcomers[static_cast<std::size_t>(i)]->send("\r\n");
        EXPECT_EQ(newcomers[static_cast<std::size_t>(i)]->receive_all(), served_get("/new" + std::to_string(i) + "-0"));
    }
}

TEST(HttpServer, WithEveryPlaceYoungALineAsLongAsThePlacesIsServed) {
    // Four places within their first window and four newcomers in line, every head still arriving: each head
    // arriving at a client's pace is served, from a place or from the line.
    const auto server = server_with_places(4);
    const Connections clients = begin_heads(server->port(), "/young", 8);
    // Time to take them all in (a quarter of the window): the heads complete after the last newcomer came.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    expect_heads_ended_are_served(clients, "/young");
}

TEST(HttpServer, AHeadThatCameWholeIsReadAtOnceAndTakesNoTricklersPlace) {
    // Places and line held by heads still arriving, each past its first window, and a burst of complete polls:
    // every poll is answered, and no trickler loses its place to one.
    const auto server = server_with_places(4);
    const Connections tricklers = begin_heads(server->port(), "/slow", 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // One after another as fast as they are answered: more at once could find every worker busy.
    int answered = 0;
    for (int i = 0; i < 16; ++i) {
        const std::string path = "/poll" + std::to_string(i);
        if (exchange(server->port(), "GET " + path + " HTTP/1.1\r\n\r\n") == served_get(path)) ++answered;
    }
    EXPECT_EQ(answered, 16);
    expect_heads_ended_are_served(tricklers, "/slow");
}

TEST(HttpServer, WhileEveryPlaceIsTakenAHeadMustArriveWithinAFewSeconds) {
    // Heads trickling within every per-byte limit and far within the request deadline. A newcomer whose head has
    // come whole needs no place; and while they fill every place, a head must arrive within a few seconds of its
    // connection (the client would give up after 30).
    const auto server = server_with_places(4, 60000);
    const std::string timed_out = text_reply(408, "Request Timeout", "request timed out\n");
    const std::string endless = "GET /slow HTTP/1.1\r\nHost: " + std::string(400, 'x') + "\r\n\r\n";
    std::vector<std::unique_ptr<HeadTrickler>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<HeadTrickler>(server->port(), endless));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(exchange(server->port(), "GET /new HTTP/1.1\r\n\r\n"), served_get("/new"));
    EXPECT_EQ(slow[0]->reply(), timed_out);
    HeadTrickler refill(server->port(), endless);
    EXPECT_EQ(slow[1]->reply(), timed_out);
}

TEST(HttpServer, HeadsTheStandardRefusesNeverReachTheRoute) {
    // A folded line, a blank before a colon, a bare line feed, a control byte in a value, a field name that is
    // empty or no token, an empty or unknown Transfer-Encoding and too many fields are refused before any route
    // runs; the same requests written the standard way beside them are served. The folded line would otherwise
    // supply a Host, and the line feed or carriage return hide a Transfer-Encoding inside another field.
    std::atomic<int> routed{0};
    ServerOptions options = test_options();
    options.max_header_bytes = 4096;  // room for more fields than allowed
    Server server(options, [&routed](const Request& r) {
        ++routed;
        return echo_routes(r);
    });
    ASSERT_TRUE(server.start());
    const std::string bad_line = text_reply(400, "Bad Request", "malformed request line\n");
    const std::string bad_header = text_reply(400, "Bad Request", "malformed request header\n");
    const std::string bad_coding = text_reply(400, "Bad Request", "invalid Transfer-Encoding\n");
    const std::string too_many = text_reply(431, "Request Header Fields Too Large", "too many request header fields\n");
    // A Host and then short fields up to `count` in all.
    const auto fields = [](int count) {
        std::string head = "GET /x HTTP/1.1\r\nHost: a\r\n";
        for (int i = 1; i < count; ++i) head += "X" + std::to_string(i) + ": 1\r\n";
        return head + "\r\n";
    };
    const auto served = [](const std::string& host) {
        return text_reply(200, "OK", "GET /x []  host=" + host + " origin=- site=-\n");
    };
    const struct {
        const char* shape;
        std::string refused;
        std::string expected;
        std::string standard;
        std::string served;
    } cases[] = {
        {"fold", "GET /x HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", bad_header, "GET /x HTTP/1.1\r\nHost: a b\r\n\r\n",
         served("a b")},
        {"fold with a field", "GET /x HTTP/1.1\r\nX-A: 1\r\n Host: evil\r\n\r\n", bad_header,
         "GET /x HTTP/1.1\r\nX-A: 1\r\nHost: evil\r\n\r\n", served("evil")},
        {"fold by a tab", "GET /x HTTP/1.1\r\nX-A: 1\r\n\tHost: evil\r\n\r\n", bad_header,
         "GET /x HTTP/1.1\r\nX-A: 1\r\nHost:\tevil\r\n\r\n", served("evil")},
        {"fold after the request line", "GET /x HTTP/1.1\r\n Host: a\r\n\r\n", bad_header,
         "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", served("a")},
        {"blank before the colon", "GET /x HTTP/1.1\r\nHost : a\r\n\r\n", bad_header,
         "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", served("a")},
        {"tab before the colon", "GET /x HTTP/1.1\r\nHost\t: a\r\n\r\n", bad_header,
         "GET /x HTTP/1.1\r\nHost:\ta \r\n\r\n", served("a")},
        {"bare line feed after the request line", "GET /x HTTP/1.1\nHost: a\r\n\r\n", bad_line,
         "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", served("a")},
        {"bare line feed hiding a field", "GET /x HTTP/1.1\r\nHost: a\nTransfer-Encoding: chunked\r\n\r\n", bad_header,
         "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", served("a")},
        // Never a CR LF CR LF: refused at once, not left to time out.
        {"bare line feeds only", "GET /x HTTP/1.1\nHost: a\n\n", bad_line, "GET /x HTTP/1.1\r\nHost: a\r\n\r\n",
         served("a")},
        // Control bytes in a value: another reader may end the field there, or take what follows as a field.
        {"bare carriage return in a value", "GET /x HTTP/1.1\r\nHost: a\rTransfer-Encoding: chunked\r\n\r\n",
         bad_header, "GET /x HTTP/1.1\r\nHost: a Transfer-Encoding: chunked\r\n\r\n",
         served("a Transfer-Encoding: chunked")},
        {"NUL in a value", std::string("GET /x HTTP/1.1\r\nHost: a\0b\r\n\r\n", 30), bad_header,
         "GET /x HTTP/1.1\r\nHost: a b\r\n\r\n", served("a b")},
        {"escape in a value", "GET /x HTTP/1.1\r\nHost: a\x1b[2J\r\n\r\n", bad_header,
         "GET /x HTTP/1.1\r\nHost: a\t[2J\r\n\r\n", served("a\t[2J")},
        {"DEL in a value", "GET /x HTTP/1.1\r\nHost: a\x7f\r\n\r\n", bad_header, "GET /x HTTP/1.1\r\nHost: a~\r\n\r\n",
         served("a~")},
        {"empty field name", "GET /x HTTP/1.1\r\nHost: a\r\n: b\r\n\r\n", bad_header,
         "GET /x HTTP/1.1\r\nHost: a\r\nX: b\r\n\r\n", served("a")},
        {"name with no token character", "GET /x HTTP/1.1\r\nHost: a\r\nX(A): 1\r\n\r\n", bad_header,
         "GET /x HTTP/1.1\r\nHost: a\r\nX-A: 1\r\n\r\n", served("a")},
        {"empty Transfer-Encoding", "GET /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:\r\n\r\n", bad_coding,
         "GET /x HTTP/1.1\r\nHost: a\r\nTransfer-Encodings:\r\n\r\n", served("a")},
        {"unknown Transfer-Encoding", "GET /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: x\r\n\r\n", bad_coding,
         "GET /x HTTP/1.1\r\nHost: a\r\nX-Transfer-Encoding: x\r\n\r\n", served("a")},
        {"more fields than allowed", fields(101), too_many, fields(100), served("a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        int before = routed.load();
        EXPECT_EQ(exchange(server.port(), c.refused), c.expected);
        EXPECT_EQ(routed.load(), before) << "the route ran";
        before = routed.load();
        EXPECT_EQ(exchange(server.port(), c.standard), c.served);
        EXPECT_EQ(routed.load(), before + 1);
    }
}

TEST(HttpServer, RequestLinesTheStandardRefusesNeverReachTheRoute) {
    // A method that is no token, a target with a control byte, a blank or another byte no target holds, and
    // separators other than one space are refused before any route runs; the request written the standard way beside
    // each is served. A control byte in the method once ran the route it named.
    std::atomic<int> routed{0};
    Server server(test_options(), [&routed](const Request& r) {
        ++routed;
        return echo_routes(r);
    });
    ASSERT_TRUE(server.start());
    const std::string bad_line = text_reply(400, "Bad Request", "malformed request line\n");
    const auto served = [](const std::string& method, const std::string& path, const std::string& query) {
        return text_reply(200, "OK", method + " " + path + " [" + query + "]  host=a origin=- site=-\n");
    };
    const auto request = [](const std::string& line) { return line + "\r\nHost: a\r\n\r\n"; };
    const struct {
        const char* shape;
        std::string refused;
        std::string standard;
        std::string served;
    } cases[] = {
        {"control byte in the method", "G\x01T /poke?addr=10&val=1 HTTP/1.1", "GET /poke?addr=10&val=1 HTTP/1.1",
         served("GET", "/poke", "addr=10&val=1")},
        {"NUL in the method", std::string("G\0T /x HTTP/1.1", 15), "G-T /x HTTP/1.1", served("G-T", "/x", "")},
        {"byte above 127 in the method", "G\xc3\xa9T /x HTTP/1.1", "GeT /x HTTP/1.1", served("GeT", "/x", "")},
        {"separator character in the method", "GE(T) /x HTTP/1.1", "GE~T /x HTTP/1.1", served("GE~T", "/x", "")},
        {"tab after the method", "GET\t/x HTTP/1.1", "GET /x HTTP/1.1", served("GET", "/x", "")},
        {"control byte in the target", "GET /poke?addr=10&val=1\x01 HTTP/1.1", "GET /poke?addr=10&val=1%01 HTTP/1.1",
         served("GET", "/poke", "addr=10&val=1%01")},
        {"escape in the target", "GET /x\x1b[2J HTTP/1.1", "GET /x%1B[2J HTTP/1.1", served("GET", "/x%1B[2J", "")},
        {"carriage return in the target", "GET /x\ry HTTP/1.1", "GET /x%0Dy HTTP/1.1", served("GET", "/x%0Dy", "")},
        {"DEL in the target", "GET /x\x7f HTTP/1.1", "GET /x%7F HTTP/1.1", served("GET", "/x%7F", "")},
        {"tab in the target", "GET /x\ty HTTP/1.1", "GET /x%09y HTTP/1.1", served("GET", "/x%09y", "")},
        {"space in the target", "GET /x?a=b c HTTP/1.1", "GET /x?a=b+c HTTP/1.1", served("GET", "/x", "a=b+c")},
        {"byte above 127 in the target", "GET /\xc3\xa9 HTTP/1.1", "GET /%C3%A9 HTTP/1.1",
         served("GET", "/%C3%A9", "")},
        {"character no target holds", "GET /x?a=<b>|{c} HTTP/1.1", "GET /x?a=%3Cb%3E%7C%7Bc%7D HTTP/1.1",
         served("GET", "/x", "a=%3Cb%3E%7C%7Bc%7D")},
        {"fragment", "GET /x#top HTTP/1.1", "GET /x HTTP/1.1", served("GET", "/x", "")},
        {"two spaces before the version", "GET /x  HTTP/1.1", "GET /x HTTP/1.1", served("GET", "/x", "")},
        {"space after the version", "GET /x HTTP/1.1 ", "GET /x HTTP/1.1", served("GET", "/x", "")},
        {"leading space", " GET /x HTTP/1.1", "GET /x HTTP/1.1", served("GET", "/x", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        int before = routed.load();
        EXPECT_EQ(exchange(server.port(), request(c.refused)), bad_line);
        EXPECT_EQ(routed.load(), before) << "the route ran";
        before = routed.load();
        EXPECT_EQ(exchange(server.port(), request(c.standard)), c.served);
        EXPECT_EQ(routed.load(), before + 1);
    }
}

TEST(HttpServer, AHeadAtTheLimitIsServedAndOneByteMoreRefused) {
    Server server(test_options(), echo_routes);
    ASSERT_TRUE(server.start());
    const std::size_t limit = test_options().max_header_bytes;
    // A head of `size` bytes, blank line included.
    const auto head_of_size = [](std::size_t size) {
        std::string head = "GET /h HTTP/1.1\r\nX: ";
        head.append(size - head.size() - 4, 'a');
        return head + "\r\n\r\n";
    };
    const std::string served = text_reply(200, "OK", "GET /h []  host=- origin=- site=-\n");
    const std::string too_large = text_reply(431, "Request Header Fields Too Large", "request headers are too large\n");
    for (const bool split : {false, true}) {
        for (const std::size_t size : {limit - 1, limit, limit + 1}) {
            SCOPED_TRACE(std::to_string(size) + (split ? " split before its last byte" : " at once"));
            const std::string head = head_of_size(size);
            ASSERT_EQ(head.size(), size);
            Connection c(server.port());
            ASSERT_TRUE(c.connected());
            if (split) {
                c.send(head.substr(0, size - 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                c.send(head.substr(size - 1));
            } else {
                c.send(head);
            }
            EXPECT_EQ(c.receive_all(), size > limit ? too_large : served);
        }
    }
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(HttpServer, ConnectionsClosedBeforeAByteLeaveNoDescriptorBehind) {
    Server server(test_options(), echo_routes);
    ASSERT_TRUE(server.start());
    // Warm: the first exchange opens what the process keeps open afterwards.
    ASSERT_EQ(exchange(server.port(), "GET /a HTTP/1.1\r\n\r\n"),
              text_reply(200, "OK", "GET /a []  host=- origin=- site=-\n"));
    // The server lets go of the warm connection once the client's end has come.
    std::size_t before = open_descriptors();
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::size_t settled = open_descriptors();
        if (settled == before) break;
        before = settled;
    }
    // 200 clients that connect and leave without a byte, twenty at a time: fewer than the waiting places, so each
    // is let go because its client left, not to make room.
    for (int round = 0; round < 10; ++round) {
        std::vector<std::unique_ptr<Connection>> batch;
        for (int i = 0; i < 20; ++i) {
            batch.push_back(std::make_unique<Connection>(server.port()));
            ASSERT_TRUE(batch.back()->connected());
        }
    }
    // Within the 5 s a silent connection may wait, with margin for a busy machine: the acceptor let go of them
    // when they closed.
    std::size_t now = open_descriptors();
    for (int i = 0; i < 300 && now > before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = open_descriptors();
    }
    EXPECT_EQ(now, before) << now - before << " descriptors left open";
    EXPECT_EQ(exchange(server.port(), "GET /b HTTP/1.1\r\n\r\n"),
              text_reply(200, "OK", "GET /b []  host=- origin=- site=-\n"));
}

TEST(HttpServer, HeadRequestsGetTheHeadAlone) {
    TempFolder dir;
    const fs::path file = dir.path() / "page.html";
    {
        std::ofstream out(file, std::ios::binary);
        out << "<p>hello</p>\n";
    }
    Server server(test_options(), [&](const Request& r) {
        if (r.path() == "/file") return Response::file(200, "OK", "text/html", file.string());
        return echo_routes(r);
    });
    ASSERT_TRUE(server.start());
    const std::string json = reply(201, "Created", "application/json", "{\"ok\":true}\n");
    EXPECT_EQ(exchange(server.port(), "HEAD /json HTTP/1.1\r\n\r\n"), head_of(json));
    const std::string page = reply(200, "OK", "text/html", "<p>hello</p>\n");
    EXPECT_EQ(exchange(server.port(), "HEAD /file HTTP/1.1\r\n\r\n"), head_of(page));
    // curl's own HEAD request ends as soon as the head has come: no body is waited for.
    EXPECT_EQ(curl("-I " + url(server, "/file"), dir), head_of(page));
    // Other methods still get the body.
    EXPECT_EQ(exchange(server.port(), "GET /file HTTP/1.1\r\n\r\n"), page);
    // Refusals too: of a head the server could not read, and of one it read but does not serve.
    const struct {
        std::string request;
        std::string whole;
    } refusals[] = {
        {"HEAD / HTTP/1.1\r\nbad\r\n\r\n", text_reply(400, "Bad Request", "malformed request header\n")},
        {"HEAD / HTTP/1.1\nHost: a\r\n\r\n", text_reply(400, "Bad Request", "malformed request line\n")},
        {"HEAD / HTTP/2.0\r\n\r\n",
         text_reply(505, "HTTP Version Not Supported", "only HTTP/1.0 and HTTP/1.1 are supported\n")},
        {"HEAD / HTTP/1.1\r\nX: " + std::string(1100, 'a'),
         text_reply(431, "Request Header Fields Too Large", "request headers are too large\n")},
        {"HEAD / HTTP/1.1\r\nContent-Length: 4097\r\n\r\n",
         text_reply(413, "Content Too Large", "request body is too large\n")},
        {"HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         text_reply(501, "Not Implemented", "Transfer-Encoding is not supported\n")},
        {"HEAD / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc",
         text_reply(400, "Bad Request", "request ended before it was complete\n")},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.request.substr(0, 40));
        Connection c(server.port());
        c.send(r.request);
        ::shutdown(c.fd(), SHUT_WR);  // the cut body's end
        EXPECT_EQ(c.receive_all(), head_of(r.whole));
    }
}

TEST(HttpServer, HandlerExceptionsBecome500) {
    LogCapture log;
    Server server(test_options(), [](const Request& r) -> Response {
        if (r.path() == "/std") throw std::runtime_error("boom");
        throw 42;
    });
    ASSERT_TRUE(server.start());
    const std::string failed = text_reply(500, "Internal Server Error", "request handler failed\n");
    EXPECT_EQ(exchange(server.port(), "GET /std HTTP/1.1\r\n\r\n"), failed);
    EXPECT_EQ(exchange(server.port(), "GET /other HTTP/1.1\r\n\r\n"), failed);
    server.stop();
    EXPECT_EQ(log.count(kestov::Level::Error, "[http:error] request handler threw: boom"), 1u);
    EXPECT_EQ(log.count(kestov::Level::Error, "[http:error] request handler threw an unknown exception"), 1u);
}

TEST(HttpServer, InvalidOptionsAndBindFailureLeaveItStopped) {
    LogCapture log;
    std::vector<ServerOptions> invalid(3, test_options());
    invalid[0].max_header_bytes = 15;
    invalid[1].max_clients = 0;
    invalid[2].backlog = 0;
    for (const auto& options : invalid) {
        Server server(options, echo_routes);
        EXPECT_FALSE(server.start());
        EXPECT_FALSE(server.running());
    }
    Server no_handler(test_options(), Handler{});
    EXPECT_FALSE(no_handler.start());
    EXPECT_EQ(log.count(kestov::Level::Error, "[http:error] refusing invalid server options"), 4u);

    Server first(test_options(), echo_routes);
    ASSERT_TRUE(first.start());
    ServerOptions same_port = test_options();
    same_port.port = first.port();
    Server second(same_port, echo_routes);
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.port(), 0);
    // A busy port is named as one another program holds, not by its socket error's number.
    EXPECT_EQ(log.count(kestov::Level::Error, "[http:error] could not bind loopback listener: port " +
                                                  std::to_string(first.port()) + " is in use by another program"),
              1u);
}

TEST(HttpServer, StartTwiceStopAndRestart) {
    LogCapture log;
    ServerOptions options = test_options();
    options.exposure = static_cast<Exposure>(7);  // unknown values mean loopback
    Server server(options, echo_routes);
    ASSERT_TRUE(server.start());
    const std::uint16_t port = server.port();
    EXPECT_TRUE(server.start());
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(
        log.count(kestov::Level::Info, "[http] loopback server listening on http://127.0.0.1:" + std::to_string(port)),
        1u);

    server.stop();
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.port(), 0);
    EXPECT_FALSE(Connection(port).connected());

    ASSERT_TRUE(server.start());
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(exchange(server.port(), "GET /again HTTP/1.1\r\n\r\n"),
              text_reply(200, "OK", "GET /again []  host=- origin=- site=-\n"));
}

long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST(HttpServer, LargeFileBodyStreamsIntactWithFlatMemory) {
    TempFolder dir;
    const fs::path source = dir.path() / "big.bin";
    constexpr std::size_t kSize = 100u << 20;
    {
        std::ofstream out(source, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::uint32_t x = 0x12345678;
        for (std::size_t done = 0; done < kSize; done += block.size()) {
            for (auto& b : block) {
                x = x * 1664525u + 1013904223u;
                b = static_cast<char>(x >> 24);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    Server server(test_options(), [&source](const Request&) {
        return Response::file(200, "OK", "application/octet-stream", source.string());
    });
    ASSERT_TRUE(server.start());
    const long peak_before = peak_resident_kib();

    const fs::path received = dir.path() / "received.bin";
    const fs::path head = dir.path() / "head.txt";
    const std::string command =
        "curl -sS -D '" + head.string() + "' -o '" + received.string() + "' " + url(server, "/big");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(TempFolder::read(head),
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(kSize) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(std::system(("cmp -s '" + source.string() + "' '" + received.string() + "'").c_str()), 0);

    const long growth_kib = peak_resident_kib() - peak_before;
    EXPECT_LT(growth_kib, 16 * 1024) << "peak memory grew by " << growth_kib << " KiB while streaming";
}

TEST(HttpServer, UnsendableFilesCloseWithoutAReply) {
    TempFolder dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    LogCapture log;
    Server server(test_options(), [&](const Request& r) {
        const fs::path path = r.path() == "/fifo" ? fifo : r.path() == "/dir" ? dir.path() : dir.path() / "missing";
        return Response::file(200, "OK", "application/octet-stream", path.string());
    });
    ASSERT_TRUE(server.start());
    for (const char* target : {"/missing", "/fifo", "/dir"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(exchange(server.port(), std::string("GET ") + target + " HTTP/1.1\r\n\r\n"), "");
    }
    server.stop();
    EXPECT_EQ(log.count(kestov::Level::Warn, "[http:warn] response could not be sent"), 3u);
}

std::size_t thread_count() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST(HttpServer, FailingAcceptBacksOffAndRecovers) {
    LogCapture log;
    Server server(test_options(), echo_routes);
    ASSERT_TRUE(server.start());
    // One whole exchange first, its worker gone before descriptors run out. UBSan checks a thread's state object
    // when the thread is made and when it ends, the first time it meets the type, by writing it into a pipe: with
    // no descriptor left the check fails, and it reports a sound object as invalid.
    const std::size_t threads = thread_count();
    ASSERT_EQ(exchange(server.port(), "GET /before HTTP/1.1\r\n\r\n"),
              text_reply(200, "OK", "GET /before []  host=- origin=- site=-\n"));
    for (int i = 0; i < 2000 && thread_count() > threads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_LE(thread_count(), threads);

    // The client's socket exists before every other descriptor is used up, so connecting needs no new one. The
    // acceptor, already waiting with a descriptor set aside, takes that connection; its worker waits for the rest
    // of the request, and every further accept fails for want of a descriptor. Descriptors freed elsewhere are
    // taken again at once.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    std::vector<int> fillers;
    const auto use_up_descriptors = [&fillers] {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    };
    use_up_descriptors();
    const sockaddr_in address = loopback(server.port());
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string head = "GET /late HTTP/1.1\r\n";
    ASSERT_EQ(::send(client, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));

    // Wait for the first failure (a slow machine may take a while), then watch the retries for half a second.
    const std::string failure = "accept failed (socket error 24)";
    for (int i = 0; i < 2000 && log.count_containing(failure) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        use_up_descriptors();
    }
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        use_up_descriptors();
    }
    const std::size_t failures = log.count_containing(failure);
    for (const int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 12u) << "the acceptor spins on a failing accept";
    // The waiting worker and the acceptor both carry on.
    ASSERT_EQ(::send(client, "\r\n", 2, MSG_NOSIGNAL), 2);
    std::string answer;
    char buffer[512];
    for (ssize_t got; (got = ::recv(client, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
    ::close(client);
    EXPECT_EQ(answer, text_reply(200, "OK", "GET /late []  host=- origin=- site=-\n"));
    EXPECT_EQ(exchange(server.port(), "GET /after HTTP/1.1\r\n\r\n"),
              text_reply(200, "OK", "GET /after []  host=- origin=- site=-\n"));
}

// The "socket:[inode]" names of this process's open sockets.
std::vector<std::string> open_sockets() {
    std::vector<std::string> out;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:", 0) == 0) out.push_back(target);
    }
    return out;
}

TEST(HttpServer, SocketsAreNotInheritedByChildProcesses) {
    // The handler runs a program while the listener and the connection are open; it must see neither.
    // Sockets the test process was started with (a test runner may hand some down) are not the
    // server's: only the ones opened since count.
    const std::vector<std::string> before = open_sockets();
    std::vector<std::string> opened;
    Server server(test_options(), [&](const Request&) {
        for (const std::string& name : open_sockets()) {
            if (std::find(before.begin(), before.end(), name) == before.end()) opened.push_back(name);
        }
        std::string listing;
        if (FILE* pipe = ::popen("ls -l /proc/self/fd/ 2>&1", "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) listing += buffer;
            ::pclose(pipe);
        }
        return Response::text(200, "OK", listing);
    });
    ASSERT_TRUE(server.start());
    const std::string listing = exchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
    ASSERT_NE(listing.find("total"), std::string::npos) << listing;
    // The listener, the accepted connection and the test's own client.
    ASSERT_GE(opened.size(), 3u);
    for (const std::string& name : opened) EXPECT_EQ(listing.find(name), std::string::npos) << name << "\n" << listing;
    for (size_t at = listing.find("socket:"); at != std::string::npos; at = listing.find("socket:", at + 1)) {
        const std::string name = listing.substr(at, listing.find_first_of("\n", at) - at);
        EXPECT_NE(std::find(before.begin(), before.end(), name), before.end()) << name << " was not inherited";
    }
}

TEST(HttpServer, SilentClientGets408AfterTheReceiveTimeout) {
    Server server(test_options(), echo_routes);
    ASSERT_TRUE(server.start());
    Connection c(server.port());
    c.send("GET / HTTP/1.1\r\nHo");
    EXPECT_EQ(c.receive_all(), text_reply(408, "Request Timeout", "request timed out\n"));
}

TEST(HttpServer, PeerThatLeavesEarlyDoesNotRaiseSigpipe) {
    LogCapture log;
    std::atomic<bool> entered{false};
    std::atomic<bool> peer_gone{false};
    Server server(test_options(), [&](const Request&) {
        entered = true;
        while (!peer_gone) std::this_thread::yield();
        return Response::text(200, "OK", std::string(4 << 20, 'x'));
    });
    ASSERT_TRUE(server.start());
    {
        Connection c(server.port());
        c.send("GET / HTTP/1.1\r\n\r\n");
        while (!entered) std::this_thread::yield();
    }  // closed unread: the reply's first bytes draw a reset, and later sends hit a broken pipe
    peer_gone = true;
    server.stop();  // waits for the worker; the process would have died of SIGPIPE before this returns
    EXPECT_EQ(log.count(kestov::Level::Warn, "[http:warn] response could not be sent"), 1u);
}

TEST(HttpServer, StopLetsAReplyBeingMadeGoOutWhole) {
    // The handler is still working when the stop begins: its reply reaches the client, and a
    // request that never finished arriving is told the server is stopping.
    std::atomic<bool> entered{false};
    Server server(test_options(), [&](const Request&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Response::text(200, "OK", "late but whole\n");
    });
    ASSERT_TRUE(server.start());
    Connection waiting(server.port());
    Connection unfinished(server.port());
    unfinished.send("GET / HTTP/1.1\r\nHo");
    waiting.send("GET / HTTP/1.1\r\n\r\n");
    while (!entered) std::this_thread::yield();
    server.stop();
    EXPECT_EQ(waiting.receive_all(), text_reply(200, "OK", "late but whole\n"));
    EXPECT_EQ(unfinished.receive_all(), text_reply(503, "Service Unavailable", "server is stopping\n"));
}

// Clients connecting while the server stops: every connection that was made gets a whole reply, whether a worker
// served it, the acceptor still waited for its head, or it stood in the listen backlog when the stop came; none is
// closed or reset without one.
TEST(HttpServer, StopAnswersEveryConnectionItWasGiven) {
    Server server(test_options(), echo_routes);
    ASSERT_TRUE(server.start());
    const std::uint16_t port = server.port();
    Connection idle(port);
    std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> made;
    std::atomic<bool> refused{false};
    std::vector<std::thread> crowd;
    for (int t = 0; t < 4; ++t) {
        crowd.emplace_back([&] {
            while (!refused) {
                auto c = std::make_unique<Connection>(port);
                if (!c->connected()) {
                    refused = true;
                    break;
                }
                if (::send(c->fd(), "GET /x HTTP/1.1\r\n\r\n", 20, MSG_NOSIGNAL) != 20) continue;
                const std::lock_guard lock(mutex);
                made.push_back(std::move(c));
                if (made.size() >= 400) break;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The crowd stops connecting before the stop: a connection the client makes while the listener closes may be
    // reset by the kernel before the server could take it, which no server can help.
    refused = true;
    for (std::thread& t : crowd) t.join();
    server.stop();
    const std::string stopping = text_reply(503, "Service Unavailable", "server is stopping\n");
    EXPECT_EQ(idle.receive_all(), stopping);
    std::size_t answered = 0, told_stopping = 0;
    for (const auto& c : made) {
        const std::string reply = c->receive_all();
        EXPECT_EQ(reply.rfind("HTTP/1.1 ", 0), 0u) << "a connection closed without a reply: '" << reply << "'";
        answered += reply.rfind("HTTP/1.1 ", 0) == 0 ? 1 : 0;
        told_stopping += reply == stopping ? 1 : 0;
    }
    std::printf("%zu connections made, %zu answered, %zu of them 503 at the stop\n", made.size(), answered,
                told_stopping);
}

}  // namespace

ServerOptions short_deadline_options() {
    ServerOptions options = test_options();
    options.request_timeout_ms = 600;
    return options;
}

TEST(HttpServer, TricklingClientGets408AtTheHeadDeadline) {
    // One byte at a time, each well within the receive timeout: the head's own deadline ends it.
    Server server(short_deadline_options(), echo_routes);
    ASSERT_TRUE(server.start());
    Connection c(server.port());
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        // 40 s of head: without the deadline the reply would not come before the client gives up.
        const std::string head = "GET / HTTP/1.1\r\nHost: " + std::string(400, 'x');
        for (size_t i = 0; i < head.size() && !stop; ++i) {
            if (::send(c.fd(), head.data() + i, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_EQ(c.receive_all(), text_reply(408, "Request Timeout", "request timed out\n"));
    stop = true;
    trickle.join();
}

namespace {

// A client that sends `head` at once and then one byte of its announced body every 100 ms until told to stop or
// the server closes; what it receives meanwhile is its reply.
class TricklingClient {
public:
    TricklingClient(std::uint16_t port, const std::string& head) : connection_(port) {
        connection_.send(head);
        thread_ = std::thread([this] {
            while (!stop_) {
                if (::send(connection_.fd(), "x", 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~TricklingClient() {
        stop_ = true;
        thread_.join();
    }
    std::string reply() const { return connection_.receive_all(); }

private:
    Connection connection_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const std::string kSlowBodyHead = "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 4000\r\n\r\n";

}  // namespace

TEST(HttpServer, ABodyTrickledPastTheRequestDeadlineGets408) {
    // The deadline covers the body as it does the head; the client, still sending, reads the 408 whole.
    Server server(short_deadline_options(), echo_routes);
    ASSERT_TRUE(server.start());
    TricklingClient client(server.port(), kSlowBodyHead);
    EXPECT_EQ(client.reply(), text_reply(408, "Request Timeout", "request timed out\n"));
}

TEST(HttpServer, ABodyNoHandlerReadsIsNotWaitedFor) {
    // Eight clients trickling bodies get their replies at once and free their workers, so a ninth is served.
    ServerOptions options = test_options();
    options.read_body = false;
    Server server(options, echo_routes);
    ASSERT_TRUE(server.start());
    std::vector<std::unique_ptr<TricklingClient>> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<TricklingClient>(server.port(), kSlowBodyHead));
    for (const auto& c : clients)
        EXPECT_EQ(c->reply(), text_reply(200, "OK", "POST /slow []  host=x origin=- site=-\n"));
    // Their workers are free once the replies are out (the acceptor drains what the clients still send), but a
    // busy machine may not have ended them yet: a newcomer may find them busy for a moment.
    std::string next;
    for (int i = 0; i < 200; ++i) {
        next = exchange(server.port(), "GET /next HTTP/1.1\r\n\r\n");
        if (next.find("503") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(next, text_reply(200, "OK", "GET /next []  host=- origin=- site=-\n"));
    // The announced body is still checked against the limit.
    EXPECT_EQ(exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 4097\r\n\r\n"),
              text_reply(413, "Content Too Large", "request body is too large\n"));
}

TEST(HttpServer, RefusedRequestsStillBeingSentSeeTheirReplyNotAReset) {
    // A client that sends all of its request before it reads, as most do: 12 MiB of head or body is more than the
    // socket buffers hold, and far more than the server reads before it refuses. Closing with input unread resets
    // the connection under the client's send, which fails, and the client never reads the reply.
    Server server(test_options(), echo_routes);
    ASSERT_TRUE(server.start());
    const std::string filler(12 << 20, 'a');
    const struct {
        std::string request;
        std::string expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\nX-Long: " + filler,
         text_reply(431, "Request Header Fields Too Large", "request headers are too large\n")},
        {"POST / HTTP/1.1\r\nContent-Length: " + std::to_string(filler.size()) + "\r\n\r\n" + filler,
         text_reply(413, "Content Too Large", "request body is too large\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.substr(0, 40));
        Connection conn(server.port());
        ASSERT_TRUE(conn.connected());
        conn.send(c.request);
        EXPECT_EQ(conn.receive_all(), c.expected);
    }
}

TEST(HttpServer, AnUnreadBodyIsDrainedSoTheClientStillSendingSeesItsReply) {
    // The handler answers before the body has come, as the client goes on sending 12 MiB, more than the socket
    // buffers hold. Closing with the body unread would reset the connection under the client's send.
    ServerOptions options = test_options();
    options.read_body = false;
    options.max_body_bytes = 16 << 20;
    Server server(options, echo_routes);
    ASSERT_TRUE(server.start());
    const std::string body(12 << 20, 'a');
    Connection c(server.port());
    c.send("POST /early HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(c.receive_all(), text_reply(200, "OK", "POST /early []  host=- origin=- site=-\n"));
}

// Everything until the server closes, read slowly (8 KiB every 5 ms, so a 300 KB reply takes some 200 ms);
// `reset` tells whether the connection ended in a reset.
std::string receive_slowly(int fd, bool& reset) {
    std::string out;
    char buffer[8192];
    reset = false;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            reset = got < 0 && errno == ECONNRESET;
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(HttpServer, ALargeReplyGoesOutWholeWhateverTheClientSendsAfterItsHead) {
    // A client that sends more after its request (an extra line end, as some do, or a second request, pipelined)
    // while it reads a large reply slowly: the server drops what follows instead of closing with it unread, which
    // would reset the connection and lose the part of the reply not yet read.
    TempFolder dir;
    const std::string body(300 * 1000, 'p');
    const fs::path file = dir.path() / "big.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out << body;
    }
    ServerOptions options = test_options();
    options.read_body = false;  // as the control channel
    Server server(options, [&](const Request& r) {
        if (r.path() == "/file") return Response::file(200, "OK", "application/octet-stream", file.string());
        return Response::binary(200, "OK", "application/octet-stream", body);
    });
    ASSERT_TRUE(server.start());
    const std::string whole = reply(200, "OK", "application/octet-stream", body);
    const struct {
        const char* shape;
        std::string request;
        std::string after;  // sent 20 ms later
    } cases[] = {
        {"an extra line end", "GET /big HTTP/1.1\r\n\r\n", "\r\n"},
        {"a second request", "GET /big HTTP/1.1\r\n\r\n", "GET /other HTTP/1.1\r\n\r\n"},
        {"a second request right behind", "GET /big HTTP/1.1\r\n\r\nGET /other HTTP/1.1\r\n\r\n", ""},
        {"an extra line end after a file", "GET /file HTTP/1.1\r\n\r\n", "\r\n"},
        {"a body no handler reads, then a line end", "POST /big HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        Connection conn(server.port());
        ASSERT_TRUE(conn.connected());
        conn.send(c.request);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!c.after.empty()) conn.send(c.after);
        bool reset = false;
        const std::string got = receive_slowly(conn.fd(), reset);
        EXPECT_FALSE(reset);
        EXPECT_EQ(got.size(), whole.size());
        EXPECT_TRUE(got == whole) << "the reply differs";
    }
}

TEST(HttpServer, ASilentClientIsCutAtWhatIsLeftOfTheDeadline) {
    // A body that stops coming: the receive waits for what is left of a 1-second request deadline, not for the
    // 5 seconds one receive may otherwise take.
    ServerOptions options = test_options();
    options.request_timeout_ms = 1000;
    Server server(options, echo_routes);
    ASSERT_TRUE(server.start());
    Connection c(server.port());
    const auto start = std::chrono::steady_clock::now();
    c.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_EQ(c.receive_all(), text_reply(408, "Request Timeout", "request timed out\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

namespace {

// Clients that hold connections on a server without a request arriving, as a crowd of slow clients would:
// trickling ones send a byte of an endless head at once and then one a second, idle ones send nothing. Each
// opens a new connection at once when the server closes its old one. One thread drives them all.
class Crowd {
public:
    Crowd(std::uint16_t port, int trickling, int idle) : port_(port) {
        for (int i = 0; i < trickling + idle; ++i) members_.push_back({-1, i < trickling, false, 0, {}});
        thread_ = std::thread([this] { run(); });
    }
    ~Crowd() {
        stop_ = true;
        thread_.join();
        for (const Member& m : members_) {
            if (m.fd >= 0) ::close(m.fd);
        }
    }
    int connections() const { return connections_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Member {
        int fd;
        bool trickle;
        bool connecting;
        std::size_t sent;
        Clock::time_point next_byte;
    };

    void open(Member& m) {
        m.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        m.sent = 0;
        if (m.fd < 0) return;
        const sockaddr_in address = loopback(port_);
        const int result = ::connect(m.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (result != 0 && errno != EINPROGRESS) {
            ::close(m.fd);
            m.fd = -1;
            return;
        }
        m.connecting = result != 0;
        if (!m.connecting) connected(m);
    }

    void connected(Member& m) {
        m.connecting = false;
        ++connections_;
        m.next_byte = Clock::now();
        send_due(m);
    }

    void send_due(Member& m) {
        if (!m.trickle || Clock::now() < m.next_byte) return;
        const char byte = kHead[m.sent % kHead.size()];
        if (::send(m.fd, &byte, 1, MSG_NOSIGNAL) == 1) ++m.sent;
        m.next_byte += std::chrono::seconds(1);
    }

    void cut(Member& m) {
        ::close(m.fd);
        m.fd = -1;
    }

    void run() {
        std::vector<pollfd> fds;
        while (!stop_) {
            for (Member& m : members_) {
                if (m.fd < 0) open(m);
            }
            fds.clear();
            for (const Member& m : members_) {
                fds.push_back({m.fd, static_cast<short>(m.connecting ? POLLOUT : POLLIN), 0});
            }
            ::poll(fds.data(), fds.size(), 50);
            for (std::size_t i = 0; i < members_.size(); ++i) {
                Member& m = members_[i];
                if (m.fd < 0) continue;
                const short events = fds[i].revents;
                if (m.connecting) {
                    if (events == 0) continue;
                    int error = 0;
                    socklen_t size = sizeof error;
                    if (::getsockopt(m.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
                        cut(m);
                    } else {
                        connected(m);
                    }
                } else if (events != 0) {
                    cut(m);  // a reply, the end or a reset: the server let go of this one
                } else {
                    send_due(m);
                }
            }
        }
    }

    static inline const std::string kHead =
        "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(20000, 'x');
    const std::uint16_t port_;
    std::vector<Member> members_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

struct PollFigures {
    int answered = 0;
    double slowest = 0;  // seconds, of the answered polls
};

// Polls `target` `tries` times at two a second, each on a fresh connection: answered when the whole `expected`
// reply has come within 2 s of the connect.
PollFigures poll_twice_a_second(std::uint16_t port, const std::string& target, const std::string& expected, int tries) {
    using Clock = std::chrono::steady_clock;
    PollFigures figures;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    Clock::time_point next = Clock::now();
    for (int i = 0; i < tries; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(500);
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + std::chrono::seconds(2);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        const sockaddr_in address = loopback(port);
        bool sent = false;
        std::string got;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS) {
            for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
                pollfd ready{fd, static_cast<short>(sent ? POLLIN : POLLOUT), 0};
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
                if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
                if (!sent) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) break;
                    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(request.size()))
                        break;
                    sent = true;
                    continue;
                }
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (got == expected && took <= 2.0) {
            ++figures.answered;
            figures.slowest = std::max(figures.slowest, took);
        }
    }
    return figures;
}

// The control channel's options: eight workers, 64 waiting places, a backlog of 256, handlers that read no body.
ServerOptions channel_options() {
    ServerOptions options;
    options.max_header_bytes = 16384;
    options.max_body_bytes = 1 << 20;
    options.max_clients = 8;
    options.max_waiting = 64;
    options.backlog = 256;
    options.read_body = false;
    return options;
}

Response state_route(const Request& r) {
    if (r.path() == "/state") return Response::json(200, "OK", "{\"frame\":1234,\"level\":3}\n");
    return Response::text(404, "Not Found", "no such route\n");
}

// A fresh poll is answered at least 54 times in 60, each within 2 s, while a crowd that reconnects at once holds
// the waiting places.
void expect_polls_answered_beside(int trickling, int idle) {
    Server server(channel_options(), state_route);
    ASSERT_TRUE(server.start());
    auto crowd = std::make_unique<Crowd>(server.port(), trickling, idle);
    // Every member connected, and the first windows of the first ones over.
    for (int i = 0; i < 400 && crowd->connections() < trickling + idle; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const PollFigures figures = poll_twice_a_second(
        server.port(), "/state", reply(200, "OK", "application/json", "{\"frame\":1234,\"level\":3}\n"), 60);
    std::printf("%d tricklers and %d idle (%d connections opened): /state answered %d of 60, slowest %.3f s\n",
                trickling, idle, crowd->connections(), figures.answered, figures.slowest);
    crowd.reset();
    EXPECT_GE(figures.answered, 54);
}

}  // namespace

TEST(HttpServer, PollsAreAnsweredBesideAHundredTricklers) { expect_polls_answered_beside(100, 0); }

TEST(HttpServer, PollsAreAnsweredBesideTwoHundredTricklers) { expect_polls_answered_beside(200, 0); }

TEST(HttpServer, PollsAreAnsweredBesideTwoHundredTricklersAndFiftyIdle) { expect_polls_answered_beside(200, 50); }

// A client that sends its head in two pieces 100 ms apart, beside 300 connections that send nothing and
// reconnect as soon as they are let go: having begun its head, it keeps its place before every silent one and
// is answered at least 19 times in 20.
TEST(HttpServer, AHeadInPiecesIsAnsweredBesideThreeHundredSilentRejoiners) {
    Server server(channel_options(), state_route);
    ASSERT_TRUE(server.start());
    auto crowd = std::make_unique<Crowd>(server.port(), 0, 300);
    for (int i = 0; i < 400 && crowd->connections() < 300; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the first windows of the first ones over
    const std::string expected = reply(200, "OK", "application/json", "{\"frame\":1234,\"level\":3}\n");
    constexpr int kTries = 20;
    int answered = 0;
    const int connections_before = crowd->connections();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTries; ++i) {
        Connection client(server.port());
        if (!client.connected()) continue;
        const std::string first = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (::send(client.fd(), first.data(), first.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(first.size()))
            continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (::send(client.fd(), "\r\n", 2, MSG_NOSIGNAL) != 2) continue;
        if (client.receive_all() == expected) ++answered;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("a head in two pieces 100 ms apart beside 300 silent re-joiners (%.0f connects a second): %d of %d\n",
                (crowd->connections() - connections_before) / seconds, answered, kTries);
    crowd.reset();
    EXPECT_GE(answered, 19);
}

namespace {

// Opens `count` connections that each send a request and then neither read nor close, and waits until each has its
// reply (unread): every one of them is a connection the server drains.
Connections non_closing_drains(std::uint16_t port, int count) {
    Connections crowd;
    for (int i = 0; i < count; ++i) {
        crowd.push_back(std::make_unique<Connection>(port));
        if (!crowd.back()->connected()) continue;
        (void)::send(crowd.back()->fd(), "GET /state HTTP/1.1\r\n\r\n", 23, MSG_NOSIGNAL);
    }
    for (const auto& c : crowd) {
        pollfd ready{c->fd(), POLLIN, 0};
        (void)::poll(&ready, 1, 10000);
    }
    return crowd;
}

}  // namespace

// A tool asks for a large reply (a frame, say) and sends one more byte (a line end) after its request, as some do,
// while 150 clients that got their replies neither read nor close: more connections than the server drains at full
// size. The tool's reply still goes out whole: an older drain gives way for it, never the newest reply itself
// (closed with the byte unread, the rest of the reply would be lost in a reset).
TEST(HttpServer, AReplyGoesOutWholeBesideAHundredAndFiftyNonClosingDrains) {
    const std::string frame(300 * 1000, 'f');
    Server server(channel_options(), [&frame](const Request& r) {
        if (r.path() == "/frame") return Response::binary(200, "OK", "application/octet-stream", frame);
        return state_route(r);
    });
    ASSERT_TRUE(server.start());
    const std::string expected = reply(200, "OK", "application/octet-stream", frame);
    constexpr int kTries = 20;
    int whole = 0, reset = 0;
    for (int i = 0; i < kTries; ++i) {
        const Connections crowd = non_closing_drains(server.port(), 150);
        Connection tool(server.port());
        ASSERT_TRUE(tool.connected());
        tool.send("GET /frame HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)::send(tool.fd(), "\r\n", 2, MSG_NOSIGNAL);
        bool was_reset = false;
        const std::string got = receive_slowly(tool.fd(), was_reset);
        whole += got == expected && !was_reset ? 1 : 0;
        reset += was_reset ? 1 : 0;
    }
    std::printf("beside 150 non-closing drains: %d of %d replies whole, %d reset\n", whole, kTries, reset);
    EXPECT_EQ(whole, kTries);
}

// The stop comes while a handler makes a large reply to a client that is still sending a body no handler reads: the
// reply, read slowly, still goes out whole (a connection closed with the body's later bytes unread would be reset).
TEST(HttpServer, StopLetsAReplyGoOutWholeToAClientStillSendingItsBody) {
    const std::string frame(300 * 1000, 'f');
    std::atomic<bool> entered{false};
    ServerOptions options = test_options();
    options.read_body = false;
    options.max_body_bytes = 64 << 20;
    Server server(options, [&](const Request&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Response::binary(200, "OK", "application/octet-stream", frame);
    });
    ASSERT_TRUE(server.start());
    Connection c(server.port());
    ASSERT_TRUE(c.connected());
    c.send("POST /big HTTP/1.1\r\nContent-Length: 60000000\r\n\r\n");
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const std::string piece(16384, 'b');
        while (!done) {
            (void)::send(c.fd(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    while (!entered) std::this_thread::yield();
    std::thread stopper([&server] { server.stop(); });
    bool reset = false;
    const std::string got = receive_slowly(c.fd(), reset);
    done = true;
    sender.join();
    stopper.join();
    EXPECT_FALSE(reset);
    EXPECT_EQ(got.size(), reply(200, "OK", "application/octet-stream", frame).size());
    EXPECT_TRUE(got == reply(200, "OK", "application/octet-stream", frame)) << "the reply differs";
}

// Clients fewer than the workers send request after request while the server stops: the server is never busy for
// them, so every refusal they see says the server is stopping (a head completing as the stop began was once told
// the server was busy, and a tool would retry).
TEST(HttpServer, AHeadCompletingAtTheStopIsToldTheServerIsStopping) {
    const std::string stopping = text_reply(503, "Service Unavailable", "server is stopping\n");
    int served = 0, told_stopping = 0, other = 0;
    for (int round = 0; round < 40; ++round) {
        Server server(test_options(), echo_routes);
        ASSERT_TRUE(server.start());
        const std::uint16_t port = server.port();
        std::mutex mutex;
        std::vector<std::string> odd;
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; ++t) {
            clients.emplace_back([&] {
                for (;;) {
                    Connection c(port);
                    if (!c.connected()) return;
                    if (::send(c.fd(), "GET /x HTTP/1.1\r\n\r\n", 19, MSG_NOSIGNAL) != 19) return;
                    const std::string got = c.receive_all();
                    const std::lock_guard lock(mutex);
                    if (got == served_get("/x")) {
                        ++served;
                    } else if (got == stopping) {
                        ++told_stopping;
                    } else if (!got.empty()) {
                        ++other;
                        odd.push_back(got.substr(0, got.find('\r')));
                    }
                    if (got != served_get("/x")) return;
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server.stop();
        for (std::thread& t : clients) t.join();
        for (const std::string& o : odd) ADD_FAILURE() << "round " << round << ": " << o;
    }
    std::printf("%d served, %d told the server is stopping, %d other replies\n", served, told_stopping, other);
    EXPECT_EQ(other, 0);
}
