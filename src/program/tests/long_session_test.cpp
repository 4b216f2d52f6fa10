// The built program over a long unpaced session on the synthetic disks, driven over the control
// channel as a tool would: thousands of savestate loads, and of game overs played again, leave its
// resident memory where it was after the first few hundred.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"

namespace {

using program_test::json_number;
using program_test::LiveProgram;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;
constexpr long kFlatKb = 3 * 1024;

// A long session's program outlives the usual deadline on a busy machine.
program_test::LiveOptions long_run() {
    program_test::LiveOptions options;
    options.deadline = std::chrono::seconds(540);
    return options;
}

std::vector<std::string> gameplay_args() {
    const auto& disks = program_test::synthetic_disk_set();
    return {"--level", "1", disks[0], disks[1], disks[2]};
}

// One GET on its own connection (a curl per request would cost more than the program's work
// here): the reply's body, or "" when no 200 came within 10 s.
std::string get(int port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string head =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
            char buffer[16384];
            ssize_t got = 0;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    const size_t body = reply.find("\r\n\r\n");
    if (!reply.starts_with("HTTP/1.1 200 ") || body == std::string::npos) return {};
    return reply.substr(body + 4);
}

// Polls a route until the check holds on its body (within the limit).
bool route_reaches(int port, const std::string& target, const std::function<bool(const std::string&)>& check,
                   std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (check(get(port, target))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The program's resident memory in KiB (VmRSS), or -1.
long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return -1;
}

bool saveable_gameplay(const std::string& state) {
    return json_number(state, "", "gameplay_active") == 1 && json_number(state, "", "saveable") == 1;
}

// Runs `rounds` rounds of `round` (each returns false on a failure) and gives the resident memory
// after the mark-th and after the last; the time taken goes to the test's output.
struct Growth {
    bool done = false;
    long at_mark_kb = -1;
    long at_end_kb = -1;
};

Growth measure(LiveProgram& program, const char* what, int rounds, int mark, const std::function<bool(int)>& round) {
    Growth g;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= rounds; ++i) {
        if (!round(i)) {
            const std::string log = program.log();
            ADD_FAILURE() << what << " " << i << " did not finish\n"
                          << log.substr(log.size() - std::min<size_t>(log.size(), 6000));
            return g;
        }
        if (i == mark) g.at_mark_kb = resident_kb(program.pid());
    }
    g.at_end_kb = resident_kb(program.pid());
    g.done = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d %s in %.1f s: resident %ld KiB after %d, %ld KiB after %d\n", rounds, what, seconds, g.at_mark_kb,
                mark, g.at_end_kb, rounds);
    return g;
}

// Each load activates the gameplay image again, with its overrides under the new generation.
TEST(LongSession, TwoThousandLoadsLeaveTheResidentMemoryFlat) {
    LiveProgram program(kProgram, gameplay_args(), 0, nullptr, long_run());
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(route_reaches(port, "/state", saveable_gameplay)) << program.log();
    ASSERT_EQ(get(port, "/save"), "save queued\n");
    ASSERT_TRUE(program.wait_for("[pc] savestate -> logs/savestate.bin")) << program.log();

    const std::string loaded = "[pc] loadstate <- logs/savestate.bin";
    size_t seen_to = 0;  // the log before this offset holds no load line not yet counted
    const Growth g = measure(program, "loads", 2000, 200, [&](int) {
        if (get(port, "/load") != "load queued\n") return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            const std::string log = program.log();
            const size_t at = log.find(loaded, seen_to);
            if (at != std::string::npos) {
                seen_to = at + loaded.size();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    });
    ASSERT_TRUE(g.done);
    EXPECT_LT(std::labs(g.at_end_kb - g.at_mark_kb), kFlatKb)
        << "after 200 loads " << g.at_mark_kb << " KiB, after 2,000 " << g.at_end_kb << " KiB";
    EXPECT_EQ(program_test::count_of(program.log(), "load failed"), 0u) << program.log().substr(0, 4000);
}

// O's game over and fire on its menu: each restart starts the game thread into gameplay again.
TEST(LongSession, FifteenHundredGameOversPlayedAgainLeaveTheResidentMemoryFlat) {
    LiveProgram program(kProgram, gameplay_args(), 0, nullptr, long_run());
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(route_reaches(port, "/state", saveable_gameplay)) << program.log();

    const std::string restarted = "[game] restarting game thread into gameplay";
    size_t seen_to = program.log().rfind(restarted);
    seen_to = seen_to == std::string::npos ? 0 : seen_to + restarted.size();
    std::string step;  // the step of a round that did not finish
    int taps = 0;
    int presses = 0;
    const auto hex_at = [&](const char* address) {
        const std::string body = get(port, std::string("/mem?addr=") + address + "&len=4");
        const size_t at = body.find("\"hex\":\"");
        return at == std::string::npos ? std::string() : body.substr(at + 7, 8);
    };
    const Growth g = measure(program, "game overs played again", 1500, 200, [&](int) {
        step = "game over";
        if (get(port, "/gameover") != "death triggered\n") return false;
        // The game-over menu runs ("OVER" in its text) once the card is up and fire is up; fire then
        // plays again. Now and then the card waits on for fire to be let go though no press is left
        // (counted below); a tap lets it go.
        step = "the game-over menu";
        bool menu = false;
        for (int tries = 0; tries < 15 && !menu; ++tries) {
            if (tries > 0) {
                ++taps;
                if (get(port, "/press?fire=1&frames=3").empty()) return false;
            }
            menu = route_reaches(
                port, "/mem?addr=0001F0&len=4",
                [](const std::string& s) { return s.find("\"hex\":\"4F564552\"") != std::string::npos; },
                std::chrono::seconds(2));
        }
        if (!menu) return false;
        // A press that comes before the menu takes fire is no choice: pressed again until the
        // restart comes (not sooner than a busy machine restarts: a press in play takes a coin).
        step = "the restart";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool again = false;
        while (!again && std::chrono::steady_clock::now() < end) {
            if (get(port, "/press?fire=1&frames=3").empty()) return false;
            ++presses;
            const auto next_press = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!again && std::chrono::steady_clock::now() < next_press) {
                const size_t at = program.log().find(restarted, seen_to);
                if (at != std::string::npos) {
                    seen_to = at + restarted.size();
                    again = true;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
        if (!again) return false;
        // The level is set up again (its frames count on in the new game thread) before the next
        // game over: one asked for sooner would be lost (the setup clears the flags).
        step = "the level's frames";
        const long long frames = std::strtoll(hex_at("577A00").c_str(), nullptr, 16);
        return route_reaches(port, "/mem?addr=577A00&len=4", [&](const std::string& body) {
            const size_t at = body.find("\"hex\":\"");
            return at != std::string::npos && std::strtoll(body.c_str() + at + 7, nullptr, 16) >= frames + 2;
        });
    });
    if (!g.done) {
        ADD_FAILURE() << "waiting for " << step << "; /cpu " << get(port, "/cpu") << " /state " << get(port, "/state")
                      << " $1F0 " << hex_at("0001F0") << " frames " << hex_at("577A00");
    }
    std::printf("presses on the game-over menu: %d; cards that waited for a tap: %d\n", presses, taps);
    ASSERT_TRUE(g.done);
    EXPECT_LT(std::labs(g.at_end_kb - g.at_mark_kb), kFlatKb)
        << "after 200 restarts " << g.at_mark_kb << " KiB, after 1,500 " << g.at_end_kb << " KiB";
}

}  // namespace
