#include "kestov/http_request.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestov/http_reader.hpp"

using namespace kestov::http;

namespace {

// ---------------------------------------------------------------- form decoding

struct FormCase {
    const char* text;
    bool ok;
    std::vector<FormField> fields;
};

TEST(FormDecoding, Table) {
    const FormCase cases[] = {
        {"", true, {}},
        {"a=1&&b=%41%2b+x&c", true, {{"a", "1"}, {"b", "A+ x"}, {"c", ""}}},
        {"&a=1", true, {{"a", "1"}}},
        {"a=1&", true, {{"a", "1"}}},
        {"&&&", true, {}},
        {"a=b=c", true, {{"a", "b=c"}}},
        {"=v", true, {{"", "v"}}},
        {"k=", true, {{"k", ""}}},
        {"a=1&a=2", true, {{"a", "1"}, {"a", "2"}}},
        {"%7e%7E=%00", true, {{"~~", std::string(1, '\0')}}},
        {"n%20a+me=%e2%82%ac", true, {{"n a me", "\xe2\x82\xac"}}},
        {"x=%4", false, {}},
        {"x=%G1", false, {}},
        {"x=%1G", false, {}},
        {"x=%", false, {}},
        {"x=%41&y=%", false, {{"x", "A"}}},
        {"%4=1", false, {}},
        {"a%=1&b=2", false, {}},   // the escape may not borrow bytes of the value
        {"a=%4&b=41", false, {}},  // nor of the next item
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<FormField> fields;
        std::string error = "stale";
        EXPECT_EQ(parse_form_urlencoded(c.text, fields, error), c.ok);
        EXPECT_EQ(error, c.ok ? "" : "invalid percent-encoding in form data");
        ASSERT_EQ(fields.size(), c.fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(fields[i].name, c.fields[i].name);
            EXPECT_EQ(fields[i].value, c.fields[i].value);
        }
    }
}

TEST(FormDecoding, AppendsWithoutClearing) {
    std::vector<FormField> fields{{"old", "1"}};
    std::string error;
    ASSERT_TRUE(parse_form_urlencoded("new=2", fields, error));
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].name, "old");
    EXPECT_EQ(fields[1].name, "new");
}

TEST(RequestTarget, PathAndQuery) {
    Request r;
    r.target = "/mem?addr=10";
    EXPECT_EQ(r.path(), "/mem");
    EXPECT_EQ(r.query(), "addr=10");
    r.target = "/state";
    EXPECT_EQ(r.path(), "/state");
    EXPECT_EQ(r.query(), "");
    r.target = "/a?b?c";
    EXPECT_EQ(r.path(), "/a");
    EXPECT_EQ(r.query(), "b?c");
}

// ---------------------------------------------------------------- reading from a socket

struct Outcome {
    bool ok = false;
    Request request;
    ReadResult result;
};

class SocketPair {
public:
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
    ~SocketPair() {
        close_writer();
        ::close(fds_[0]);
    }
    int reader() const { return fds_[0]; }
    int writer() const { return fds_[1]; }
    void close_writer() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }
    // Waits until the reader has taken every byte sent so far, so that the next
    // send arrives in a receive of its own, or has stopped reading (a refusal can
    // come before the last byte: those stay unread).
    void wait_drained(const std::atomic<bool>& reader_done) const {
        for (;;) {
            int pending = 0;
            if (::ioctl(fds_[0], FIONREAD, &pending) != 0 || pending == 0 || reader_done.load()) return;
            std::this_thread::yield();
        }
    }

private:
    int fds_[2] = {-1, -1};
};

ServerOptions small_options() {
    ServerOptions options;
    options.max_header_bytes = 256;
    options.max_body_bytes = 64;
    // A request sent a byte at a time takes long on a busy machine; these cases are about limits and
    // parsing, and the deadline has cases of its own.
    options.request_timeout_ms = 120000;
    return options;
}

// Sends `pieces` one after another, each into a receive of its own, while the
// reader runs; closes the sending end afterwards when `close_after` is set.
Outcome read_pieces(const std::vector<std::string>& pieces, const ServerOptions& options, bool close_after = true) {
    SocketPair pair;
    Outcome out;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        out.ok = read_request(pair.reader(), options, out.request, out.result);
        done.store(true);
    });
    for (const auto& piece : pieces) {
        if (!piece.empty()) {
            // The reader may already have stopped (an error reply needs no more).
            (void)::send(pair.writer(), piece.data(), piece.size(), MSG_NOSIGNAL);
        }
        pair.wait_drained(done);
    }
    if (close_after) pair.close_writer();
    reader.join();
    return out;
}

Outcome read_whole(const std::string& text, const ServerOptions& options = small_options()) {
    return read_pieces({text}, options);
}

void expect_same(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.request.method, b.request.method);
    EXPECT_EQ(a.request.target, b.request.target);
    EXPECT_EQ(a.request.body, b.request.body);
    EXPECT_EQ(a.request.host, b.request.host);
    EXPECT_EQ(a.result.status, b.result.status);
    EXPECT_EQ(a.result.message, b.result.message);
}

TEST(RequestReading, MinimalRequest) {
    const auto out = read_whole("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(out.ok) << out.result.message;
    EXPECT_EQ(out.request.method, "GET");
    EXPECT_EQ(out.request.target, "/");
    EXPECT_EQ(out.request.body, "");
    EXPECT_FALSE(out.request.host.has_value());
    EXPECT_FALSE(out.request.origin.has_value());
    EXPECT_FALSE(out.request.sec_fetch_site.has_value());
}

TEST(RequestReading, BodyAndKeptHeaders) {
    const auto out = read_whole(
        "POST /input?x=1 HTTP/1.0\r\n"
        "hOsT: \t127.0.0.1:8080 \r\n"
        "Origin: http://evil.example\r\n"
        "sec-fetch-site:cross-site\r\n"
        "X-Other: dropped\r\n"
        "content-length: 5\r\n"
        "Content-Length: 5\r\n"
        "\r\n"
        "helloEXTRA");
    ASSERT_TRUE(out.ok) << out.result.message;
    EXPECT_EQ(out.request.method, "POST");
    EXPECT_EQ(out.request.target, "/input?x=1");
    EXPECT_EQ(out.request.body, "hello");
    EXPECT_EQ(out.request.host, "127.0.0.1:8080");
    EXPECT_EQ(out.request.origin, "http://evil.example");
    EXPECT_EQ(out.request.sec_fetch_site, "cross-site");
}

TEST(RequestReading, RepeatedKeptHeadersAreCombined) {
    const auto out = read_whole("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nOrigin:\r\n\r\n");
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.request.host, "a, b");
    EXPECT_EQ(out.request.origin, "");  // present, empty
}

TEST(RequestReading, SplitAtEveryBoundaryAndByteByByte) {
    const std::string texts[] = {
        "PUT /x?y=%20 HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n\r\nabc\r\n\r\n",
        "GET / HTTP/1.0\r\n\r\n",
        "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET / HTTP/1.1\r\nno colon\r\n\r\n",
        "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto whole = read_whole(text);
        for (std::size_t split = 1; split < text.size(); ++split) {
            SCOPED_TRACE(split);
            expect_same(read_pieces({text.substr(0, split), text.substr(split)}, small_options()), whole);
        }
        std::vector<std::string> bytes;
        for (const char c : text) bytes.emplace_back(1, c);
        expect_same(read_pieces(bytes, small_options()), whole);
    }
    EXPECT_TRUE(read_whole(texts[0]).ok);
    EXPECT_EQ(read_whole(texts[0]).request.body, "abc\r\n\r\n");
}

std::string head_of_size(std::size_t size) {
    std::string head = "GET / HTTP/1.1\r\nX: ";
    const std::size_t fixed = head.size() + 4;  // "\r\n\r\n"
    head.append(size - fixed, 'a');
    head.append("\r\n\r\n");
    return head;
}

TEST(RequestReading, HeaderLimitAndOneMore) {
    const auto options = small_options();
    const std::string at_limit = head_of_size(options.max_header_bytes);
    const std::string over = head_of_size(options.max_header_bytes + 1);
    ASSERT_EQ(at_limit.size(), options.max_header_bytes);

    EXPECT_TRUE(read_whole(at_limit).ok);
    const auto refused = read_whole(over);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.result.status, 431);
    EXPECT_EQ(refused.result.reason, "Request Header Fields Too Large");
    EXPECT_EQ(refused.result.message, "request headers are too large");

    // Byte by byte the blank line is found only at the last byte.
    std::vector<std::string> bytes;
    for (const char c : over) bytes.emplace_back(1, c);
    EXPECT_EQ(read_pieces(bytes, options).result.status, 431);
    bytes.clear();
    for (const char c : at_limit) bytes.emplace_back(1, c);
    EXPECT_TRUE(read_pieces(bytes, options).ok);
}

TEST(RequestReading, EndlessHeadIsRefusedWithoutWaitingForItsEnd) {
    // No blank line ever comes and the connection stays open: the reader must
    // stop once the limit is passed rather than wait for more.
    const auto options = small_options();
    const auto out = read_pieces({std::string(options.max_header_bytes + 1, 'a')}, options,
                                 /*close_after=*/false);
    EXPECT_EQ(out.result.status, 431);
}

// A head with `count` short header fields.
std::string head_with_fields(int count) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < count; ++i) head += "X" + std::to_string(i) + ": 1\r\n";
    return head + "\r\n";
}

// Each expected reply with every request that must draw it.
struct MalformedCase {
    int status;
    const char* reason;
    const char* message;
    std::vector<std::string> texts;
};

TEST(RequestReading, MalformedRequestsTable) {
    const char* bad = "Bad Request";
    const MalformedCase cases[] = {
        {505,
         "HTTP Version Not Supported",
         "only HTTP/1.0 and HTTP/1.1 are supported",
         {"GET / http/1.1\r\n\r\n", "GET / HTTP/2.0\r\n\r\n", "GET / HTTP/1.10\r\n\r\n", "GET / \r\n\r\n"}},
        {400,
         bad,
         "malformed request line",
         {"GET  / HTTP/1.1\r\n\r\n", " GET / HTTP/1.1\r\n\r\n", "GET\r\n\r\n", "GET /\r\nHost: a b\r\n\r\n", "\r\n\r\n",
          // One space between the parts, and none in them: a space in the target, or one more separator.
          "GET /a b HTTP/1.1\r\n\r\n", "GET / HTTP/1.1 \r\n\r\n", "GET /  HTTP/1.1\r\n\r\n", "GET\t/ HTTP/1.1\r\n\r\n",
          "GET /\tHTTP/1.1\r\n\r\n",
          // A method that is no token: a control byte, a byte above 127, a separator character.
          "G\x01T /poke?addr=10&val=1 HTTP/1.1\r\n\r\n", std::string("G\0T / HTTP/1.1\r\n\r\n", 18),
          "G\x7fT / HTTP/1.1\r\n\r\n", "G\xc3\xa9T / HTTP/1.1\r\n\r\n", "GE(T) / HTTP/1.1\r\n\r\n",
          "GET: / HTTP/1.1\r\n\r\n", "\"GET\" / HTTP/1.1\r\n\r\n",
          // A target with a control byte (a bare carriage return among them), a byte above 127 or a character the
          // standard leaves out.
          "GET /poke?addr=10&val=1\x01 HTTP/1.1\r\n\r\n", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21),
          "GET /a\rb HTTP/1.1\r\n\r\n", "GET /a\x1b[2J HTTP/1.1\r\n\r\n", "GET /a\x7f HTTP/1.1\r\n\r\n",
          "GET /\xc3\xa9 HTTP/1.1\r\n\r\n", "GET /a\"b HTTP/1.1\r\n\r\n", "GET /a#b HTTP/1.1\r\n\r\n",
          "GET /a<b> HTTP/1.1\r\n\r\n", "GET /a\\b HTTP/1.1\r\n\r\n", "GET /a^b HTTP/1.1\r\n\r\n",
          "GET /a`b HTTP/1.1\r\n\r\n", "GET /a{b} HTTP/1.1\r\n\r\n", "GET /a|b HTTP/1.1\r\n\r\n",
          // A version with a control byte.
          "GET / HTTP/1.1\r\r\n\r\n", "GET / HTTP/1.1\x01\r\n\r\n"}},
        {400,
         bad,
         "malformed request header",
         {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "GET / HTTP/1.1\r\nA: 1\r\n Host: b\r\n\r\n",
          "GET / HTTP/1.1\r\nA: 1\r\n\tcontinued\r\n\r\n", "GET / HTTP/1.1\r\n Host: b\r\n\r\n",
          "GET / HTTP/1.1\r\nHost : b\r\n\r\n", "GET / HTTP/1.1\r\nContent-Length\t: 1\r\n\r\nx",
          "GET / HTTP/1.1\r\nHost: a\nTransfer-Encoding: chunked\r\n\r\n", "GET / HTTP/1.1\r\nA: 1\n\r\n\r\n",
          // Control bytes in a value: a bare carriage return, NUL, others, DEL.
          "GET / HTTP/1.1\r\nHost: a\rTransfer-Encoding: chunked\r\n\r\n", "GET / HTTP/1.1\r\nA: 1\r\r\n\r\n",
          std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), "GET / HTTP/1.1\r\nA: \x01\r\n\r\n",
          "GET / HTTP/1.1\r\nA: \x1b[0m\r\n\r\n", "GET / HTTP/1.1\r\nA: a\x7f\r\n\r\n",
          // Names: empty, or with a byte that is no token character.
          "GET / HTTP/1.1\r\n: value\r\n\r\n", "GET / HTTP/1.1\r\n:\r\n\r\n", "GET / HTTP/1.1\r\nX(A): 1\r\n\r\n",
          "GET / HTTP/1.1\r\nX\"A: 1\r\n\r\n", "GET / HTTP/1.1\r\nHost\x01: a\r\n\r\n",
          "GET / HTTP/1.1\r\nX/Y: 1\r\n\r\n", "GET / HTTP/1.1\r\n\xc3\xa9: 1\r\n\r\n"}},
        {400, bad, "malformed request line", {"GET / HTTP/1.1\nHost: a\r\n\r\n", "GET / HTTP/1.1\nHost: a\n\n"}},
        {400,
         bad,
         "invalid Content-Length",
         {"GET / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n",
          "GET / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", "GET / HTTP/1.1\r\nContent-Length: 5 5\r\n\r\n",
          "GET / HTTP/1.1\r\nContent-Length: 0x5\r\n\r\n", "GET / HTTP/1.1\r\nContent-Length:\r\n\r\n",
          "GET / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
          "GET / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n"}},
        {413,
         "Content Too Large",
         "request body is too large",
         {"GET / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
          "GET / HTTP/1.1\r\nContent-Length: 65\r\n\r\n"}},
        {501,
         "Not Implemented",
         "Transfer-Encoding is not supported",
         {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
          "GET / HTTP/1.1\r\ntransfer-encoding: GZIP, chunked\r\n\r\n",
          "GET / HTTP/1.1\r\nTransfer-Encoding: ,deflate ; q=1 ,\r\n\r\n"}},
        {400,
         bad,
         "invalid Transfer-Encoding",
         {"GET / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", "GET / HTTP/1.1\r\nTransfer-Encoding: \t \r\n\r\n",
          "GET / HTTP/1.1\r\nTransfer-Encoding: ,\r\n\r\n", "GET / HTTP/1.1\r\nTransfer-Encoding: bogus\r\n\r\n",
          "GET / HTTP/1.1\r\nTransfer-Encoding: chunked, bogus\r\n\r\n",
          "GET / HTTP/1.1\r\nTransfer-Encoding: chunkedx\r\n\r\n"}},
        {431, "Request Header Fields Too Large", "too many request header fields", {head_with_fields(101)}},
        {400,
         bad,
         "request ended before it was complete",
         {"GET / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", "GET / HTTP/1.1\r\n", ""}},
    };
    ServerOptions options = small_options();
    options.max_header_bytes = 4096;  // room for more fields than allowed
    for (const auto& c : cases) {
        for (const auto& text : c.texts) {
            SCOPED_TRACE(text);
            const auto out = read_whole(text, options);
            EXPECT_FALSE(out.ok);
            EXPECT_EQ(out.result.status, c.status);
            EXPECT_EQ(out.result.reason, c.reason);
            EXPECT_EQ(out.result.message, c.message);
        }
    }
}

TEST(RequestReading, AcceptedEdgeCases) {
    // Body at the limit, any method token.
    const auto at_limit = read_whole("BREW /pot HTTP/1.1\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'b'));
    ASSERT_TRUE(at_limit.ok) << at_limit.result.message;
    EXPECT_EQ(at_limit.request.method, "BREW");
    EXPECT_EQ(at_limit.request.body, std::string(64, 'b'));
    // As many fields as allowed; a value with tabs, bytes above 127 and every visible character; a name of every
    // token character.
    ServerOptions roomy = small_options();
    roomy.max_header_bytes = 4096;
    EXPECT_TRUE(read_whole(head_with_fields(100), roomy).ok);
    const auto text = read_whole(
        "GET / HTTP/1.1\r\nHost:\ta\tb \xc3\xa9\xff !\"#(),/:;<=>?@[\\]{}~\r\n!#$%&'*+-.^_`|~09azAZ: x\r\n\r\n", roomy);
    ASSERT_TRUE(text.ok) << text.result.message;
    EXPECT_EQ(text.request.host, "a\tb \xc3\xa9\xff !\"#(),/:;<=>?@[\\]{}~");
}

TEST(RequestReading, RequestLinesOfEveryFormAreTaken) {
    // Each method token and each target form the standard writes, with every character a target may hold.
    const struct {
        std::string line;
        const char* method;
        const char* target;
    } cases[] = {
        {"GET / HTTP/1.1", "GET", "/"},
        {"BREW /pot HTTP/1.0", "BREW", "/pot"},
        {"!#$%&'*+-.^_`|~09azAZ / HTTP/1.1", "!#$%&'*+-.^_`|~09azAZ", "/"},
        {"GET /a-._~%20!$&'()*+,;=:@/b?c=/?:@[]&d HTTP/1.1", "GET", "/a-._~%20!$&'()*+,;=:@/b?c=/?:@[]&d"},
        {"GET /poke?addr=10&val=1 HTTP/1.1", "GET", "/poke?addr=10&val=1"},
        {"GET http://[::1]:8080/state?x=1 HTTP/1.1", "GET", "http://[::1]:8080/state?x=1"},
        {"CONNECT 127.0.0.1:80 HTTP/1.1", "CONNECT", "127.0.0.1:80"},
        {"OPTIONS * HTTP/1.1", "OPTIONS", "*"},
        {"GET /%zz% HTTP/1.1", "GET", "/%zz%"},  // escapes are the route's to decode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto out = read_whole(c.line + "\r\nHost: a\r\n\r\n");
        ASSERT_TRUE(out.ok) << out.result.message;
        EXPECT_EQ(out.request.method, c.method);
        EXPECT_EQ(out.request.target, c.target);
    }
}

TEST(RequestReading, LineFeedsInABodyReadWithTheHeadAreTheBodys) {
    // The body comes in the same receive as the head; the check for line feeds without their carriage return is the
    // head's alone. At once, and split at every byte.
    const std::string text = "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\na\nb\n";
    const auto whole = read_whole(text);
    ASSERT_TRUE(whole.ok) << whole.result.message;
    EXPECT_EQ(whole.request.body, "a\nb\n");
    for (std::size_t split = 1; split < text.size(); ++split) {
        SCOPED_TRACE(split);
        expect_same(read_pieces({text.substr(0, split), text.substr(split)}, small_options()), whole);
    }
}

TEST(RequestReading, SilentPeerTimesOut) {
    // The receive waits for what is left of the request deadline.
    SocketPair pair;
    const std::string half = "GET / HTTP/1.1\r\nHo";
    ASSERT_EQ(::send(pair.writer(), half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
    Request request;
    ReadResult result;
    ServerOptions options = small_options();
    options.request_timeout_ms = 50;
    EXPECT_FALSE(read_request(pair.reader(), options, request, result));
    EXPECT_EQ(result.status, 408);
    EXPECT_EQ(result.reason, "Request Timeout");
    EXPECT_EQ(result.message, "request timed out");
}

}  // namespace
