// Serves a trivial route on 127.0.0.1 (port chosen by the system) and loads it with wrk, then prints
// requests per second, the 99th-percentile latency and the error counts.
//   kestov_http_bench [seconds=10] [connections=8] [threads=2]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestov/http_server.hpp"
#include "kestov/log.hpp"

namespace {

// The text after `label` on the first line that holds it, up to the end of that line.
std::string after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) return "";
    const auto start = at + label.size();
    const auto end = text.find('\n', start);
    std::string value = text.substr(start, end - start);
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 8;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 2;
    if (seconds <= 0 || connections <= 0 || threads <= 0 || threads > connections) {
        std::fprintf(stderr, "usage: kestov_http_bench [seconds>0] [connections>0] [threads 1..connections]\n");
        return 2;
    }

    kestov::set_sink([](kestov::Level, std::string_view) {});  // keep wrk's report readable
    kestov::http::ServerOptions options;                       // loopback, the control channel's limits
    // wrk reconnects as soon as a reply is complete, which may be before the worker has closed the old connection
    // and left its place; with a cap of exactly `connections` some requests would measure the 503 reply instead.
    options.max_clients = static_cast<std::size_t>(2 * connections);
    options.backlog = connections;
    kestov::http::Server server(
        options, [](const kestov::http::Request&) { return kestov::http::Response::text(200, "OK", "ok\n"); });
    if (!server.start()) {
        std::fprintf(stderr, "could not start the server\n");
        return 1;
    }

    const std::string command = "wrk --latency -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                                " -d" + std::to_string(seconds) +
                                "s http://127.0.0.1:" + std::to_string(server.port()) + "/ 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::fprintf(stderr, "could not run wrk\n");
        return 1;
    }
    std::string report;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
    const int status = ::pclose(pipe);
    server.stop();

    std::fputs(report.c_str(), stdout);
    if (status != 0 || report.find("Requests/sec:") == std::string::npos) {
        std::fprintf(stderr, "wrk failed (is the Debian package wrk installed?)\n");
        return 1;
    }
    const std::string socket_errors = after(report, "Socket errors:");
    const std::string non_2xx = after(report, "Non-2xx or 3xx responses:");
    std::printf("\nkestov http: %s requests/s, p99 %s, %d connections, socket errors: %s, non-2xx: %s\n",
                after(report, "Requests/sec:").c_str(), after(report, "99%").c_str(), connections,
                socket_errors.empty() ? "none" : socket_errors.c_str(), non_2xx.empty() ? "none" : non_2xx.c_str());
    return 0;
}
