// libFuzzer target for the HTTP request head parser, the head scanner, the whole request reader (over a socket
// pair) and the form decoder. Built with -DTOLVERCAST_FUZZ=ON and clang:
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVERCAST_FUZZ=ON
//   cmake --build build/fuzz --target kestov_http_fuzz
//   build/fuzz/shared/kestov/kestov_http_fuzz CORPUS_DIR shared/kestov/fuzz/corpus/kestov_http_fuzz -max_len=4096
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestov/http_reader.hpp"
#include "kestov/http_request.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void fuzz_form(std::string_view text) {
    std::vector<kestov::http::FormField> fields;
    std::string error;
    const bool ok = kestov::http::parse_form_urlencoded(text, fields, error);
    check(ok == error.empty());
    std::size_t decoded = 0;
    for (const auto& f : fields) decoded += f.name.size() + f.value.size();
    check(decoded <= text.size());  // decoding never grows the text
}

bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}

bool is_target_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::string_view("-._~%!$&'()*+,;=:@/?[]").find(c) != std::string_view::npos);
}

void fuzz_head(std::string_view data) {
    const auto end = data.find(kestov::http::detail::kHeadEnd);
    if (end == std::string_view::npos) return;
    kestov::http::Request request;
    kestov::http::ReadResult outcome;
    std::uint64_t length = 0;
    const std::string_view head = data.substr(0, end + 4);
    if (kestov::http::detail::parse_request_head(head, request, length, outcome)) {
        // The request line is method SP target SP version exactly: a token, a target of the standard's bytes alone.
        check(!request.method.empty() && std::all_of(request.method.begin(), request.method.end(), is_token_char));
        check(!request.target.empty() && std::all_of(request.target.begin(), request.target.end(), is_target_char));
        const std::string line = request.method + " " + request.target + " HTTP/1.";
        check(head.substr(0, line.size()) == line && head.substr(line.size() + 1, 2) == "\r\n");
        check(request.path().size() + request.query().size() <= request.target.size());
        // Taken heads end every line in CR LF; every field line is a token name right up to its colon and a value
        // without control bytes but the tab; at most the allowed number of fields, and no Transfer-Encoding.
        std::size_t fields = 0;
        for (auto at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1)) {
            check(at > 0 && head[at - 1] == '\r');
            const std::string_view line = head.substr(at + 1, head.find("\r\n", at + 1) - at - 1);
            if (line.empty()) continue;
            ++fields;
            const auto colon = line.find(':');
            check(colon != std::string_view::npos && colon > 0);
            for (const char c : line.substr(0, colon)) check(is_token_char(c));
            for (const char c : line.substr(colon + 1)) {
                const auto byte = static_cast<unsigned char>(c);
                check(byte == '\t' || (byte >= 0x20 && byte != 0x7F));
            }
            std::string name(line.substr(0, colon));
            for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            check(name != "transfer-encoding");
        }
        check(fields <= kestov::http::detail::kMaxHeaderFields);
    } else {
        check(!outcome.message.empty() && outcome.status >= 400 && outcome.status < 600);
    }
}

// The head scanner reaches the same end whether the bytes come at once or in two pieces.
void fuzz_scan(std::string_view data) {
    constexpr std::size_t kLimit = 512;
    kestov::http::ReadResult outcome;
    kestov::http::detail::HeadScan whole;
    const auto at_once = whole.look(data, kLimit, outcome);
    kestov::http::detail::HeadScan pieces;
    const std::size_t split = data.empty() ? 0 : static_cast<unsigned char>(data[0]) % (data.size() + 1);
    auto in_pieces = pieces.look(data.substr(0, split), kLimit, outcome);
    if (in_pieces == kestov::http::detail::HeadScan::State::incomplete) in_pieces = pieces.look(data, kLimit, outcome);
    check(in_pieces == at_once);
    if (at_once == kestov::http::detail::HeadScan::State::complete) {
        check(whole.head_size() == pieces.head_size() && whole.head_size() <= kLimit);
        check(data.substr(whole.head_size() - 4, 4) == kestov::http::detail::kHeadEnd);
    }
}

void fuzz_reader(std::string_view data) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    // Small inputs fit in the socket buffer, so the whole request is queued before reading starts.
    const bool sent = ::send(fds[1], data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    ::close(fds[1]);
    if (sent) {
        kestov::http::ServerOptions options;
        options.max_header_bytes = 512;
        options.max_body_bytes = 256;
        options.read_body = data.size() % 2 == 0;  // both ways of ending a request
        kestov::http::Request request;
        kestov::http::ReadResult outcome;
        if (kestov::http::read_request(fds[0], options, request, outcome)) {
            check(request.body.size() <= options.max_body_bytes);
            check(options.read_body || request.body.empty());
        } else {
            check(!outcome.message.empty());
        }
    }
    ::close(fds[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    fuzz_form(data);
    fuzz_head(data);
    fuzz_scan(data);
    fuzz_reader(data);
    return 0;
}
