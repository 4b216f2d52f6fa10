// Eight clients on one control route for a few seconds each, against the built program running
// headless on the synthetic disks: requests per second and the 99th-percentile latency. Usage:
// control_bench [seconds per route, default 3].
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "testing/free_port.h"

namespace {

using Clock = std::chrono::steady_clock;
// Eight threads hammer the same route at once, each issuing requests back to back.
constexpr int kClients = 8;

using test_support::free_port;

// One request on its own connection: the status, or 0 when nothing answered.
int request(int port, const std::string& target) {
    // Each request opens a fresh connection, so the latency includes the TCP connect. Any failure
    // returns 0, which the start-up poll in main reads as "not answering yet".
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    const std::string text =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return 0;
    }
    std::string reply;
    char buffer[16384];
    ssize_t got = 0;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    // The status code starts at offset 9 of "HTTP/1.1 200 OK", so atoi there gives 200. A reply of
    // 12 bytes or fewer yields 0.
    return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}

// Each client appends only to its own latency vector, so no lock is needed. The vectors are merged
// only after every thread has joined.
void measure(int port, const std::string& target, double seconds) {
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> failures{0};
    // The end time is fixed once for all clients. A request under way at the deadline still
    // finishes, so elapsed is measured after the joins.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            while (Clock::now() < end) {
                const auto before = Clock::now();
                const int status = request(port, target);
                latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
                // Refused or unanswered requests (status 0) count as non-200 too, and their
                // latency is still recorded.
                if (status != 200) ++failures;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    if (all.empty()) return;
    // With 1000 samples, p50 is all[500] and p99 is all[min(999, 990)] = all[990].
    const double p50 = all[all.size() / 2];
    const double p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    std::printf("%-28s %8zu requests  %9.0f req/s  p50 %7.0f us  p99 %7.0f us  non-200 %d\n", target.c_str(),
                all.size(), static_cast<double>(all.size()) / elapsed, p50, p99, failures.load());
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("control_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::array<std::string, 4> disks = build_synthetic_disks(folder);
    const int port = free_port();
    const std::string config = (folder / "tolvercast.json").string();
    // The child becomes the program under test. It exits with 127 if exec fails, so the poll below
    // never gets an answer.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TOLVERCAST_CONFIG", config.c_str(), 1);
        ::unsetenv("TOLVERCAST_LIMIT");
        const std::string port_text = std::to_string(port);
        // Paced, as a player runs it: the routes share the machine with a game at its own speed.
        ::execl(TOLVERCAST_PROGRAM, TOLVERCAST_PROGRAM, "--level", "3", disks[0].c_str(), disks[1].c_str(),
                disks[2].c_str(), "--headless", "--http", port_text.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // The poll tries up to 200 times, 50 ms apart, which is about 10 s. It stops at the first
    // reply of any status, and a reply that is not 200 aborts the run.
    for (int i = 0; i < 200 && status == 0; ++i) {
        status = request(port, "/cpu");
        if (status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (status != 200) {
        std::fprintf(stderr, "the program's control channel did not answer\n");
        ::kill(child, SIGTERM);
        return 1;
    }
    std::printf("%d clients, %.1f s per route, game running headless at its own pace\n", kClients, seconds);
    measure(port, "/mem?addr=1000&len=16", seconds);
    measure(port, "/mem?addr=1000&len=4096", seconds);
    // /state is measured only if a single probe of it returns 200.
    if (request(port, "/state") == 200) {
        measure(port, "/state", seconds);
    } else {
        std::printf("/state                       (no such route in this build)\n");
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    std::filesystem::remove_all(folder);
    return 0;
}
