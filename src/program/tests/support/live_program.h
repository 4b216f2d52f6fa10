// The built program running in the background with its control channel, driven with curl as a
// tool would: its log as it arrives, its end, and replies of the channel's routes.
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program/tests/support/program_runner.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/png_image.h"

namespace program_test {

struct Reply {
    int status = 0;
    std::string body;
};

// curl with extra arguments; the status is written after the body on a line of its own.
inline Reply curl(int port, const std::string& target, const std::string& extra = "") {
    const std::string command =
        "curl -s -m 10 -w '\\n%{http_code}' " + extra + " 'http://127.0.0.1:" + std::to_string(port) + target + "'";
    Reply reply;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return reply;
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    const size_t last = out.rfind('\n');
    if (last == std::string::npos) return reply;
    reply.status = std::atoi(out.c_str() + last + 1);
    reply.body = out.substr(0, last);
    return reply;
}

// The output frame /fb.ppm gives (352 x 282), read twice alike so that no present was under way
// (the game held); an image of width 0 when no such frame came.
inline test_support::Image frame_image(int port) {
    test_support::Image image;
    std::string ppm;
    for (int i = 0; i < 50 && ppm.empty(); ++i) {
        const std::string a = curl(port, "/fb.ppm").body;
        if (!a.empty() && a == curl(port, "/fb.ppm").body) ppm = a;
    }
    const std::string header = "P6\n352 282\n255\n";
    if (ppm.size() != header.size() + 352u * 282u * 3u || ppm.compare(0, header.size(), header) != 0) return image;
    image.width = 352;
    image.height = 282;
    for (size_t i = header.size(); i + 2 < ppm.size(); i += 3) {
        const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(ppm[k])); };
        image.argb.push_back(0xFF000000u | byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2));
    }
    return image;
}

// How a live program runs besides its arguments: headless unless a window is asked for, and
// extra environment variables to set or remove.
struct LiveOptions {
    bool headless = true;
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    // The program is killed when it runs longer.
    std::chrono::seconds deadline{120};
    // The log's reader goes away when this says true for the log so far (see ProgramRun); the log stops there.
    std::function<bool(const std::string&)> reader_quits;
};

// The program running in the background until stopped or its frame limit; its log as it comes.
class LiveProgram {
public:
    LiveProgram(const std::string& program, std::vector<std::string> args, int frame_limit,
                const std::function<void(const std::string&)>& prepare = nullptr, const LiveOptions& options = {})
        : port_(test_support::free_port()) {
        if (prepare) prepare(folder_.path());
        ProgramRun run;
        run.args = std::move(args);
        if (options.headless) run.args.push_back("--headless");
        run.args.push_back("--http");
        run.args.push_back(std::to_string(port_));
        run.cwd = folder_.path();
        run.env = {{"TOLVERCAST_CONFIG", folder_.file("tolvercast.json")},
                   {"TOLVERCAST_CRASH_LOG", folder_.file("crash.log")},
                   {"TOLVERCAST_NO_PACE", "1"}};
        if (frame_limit > 0) run.env["TOLVERCAST_LIMIT"] = std::to_string(frame_limit);
        run.unset = {"TOLVERCAST_HEADLESS", "TOLVERCAST_HTTP", "TOLVERCAST_UPDATE_CHECK", "TOLVERCAST_SKIP_INTRO"};
        for (const auto& [name, value] : options.env) run.env[name] = value;
        run.unset.insert(run.unset.end(), options.unset.begin(), options.unset.end());
        run.deadline = options.deadline;
        run.reader_quits = options.reader_quits;
        run.on_output = [this](pid_t pid, const std::string& log) {
            std::lock_guard lock(mutex_);
            pid_ = pid;
            log_ = log;
            arrivals_.push_back({log.size(), std::chrono::steady_clock::now()});
            changed_.notify_all();
        };
        thread_ = std::thread([this, program, run] {
            const ProgramOutcome o = run_program(program, run);
            std::lock_guard lock(mutex_);
            ended_at_ = std::chrono::steady_clock::now();
            outcome_ = o;
            log_ = o.log;
            ended_ = true;
            changed_.notify_all();
        });
    }
    ~LiveProgram() {
        stop();
        thread_.join();
    }
    LiveProgram(const LiveProgram&) = delete;
    LiveProgram& operator=(const LiveProgram&) = delete;

    int port() const { return port_; }
    // The program's process id once it has written its first output (0 before).
    pid_t pid() {
        std::lock_guard lock(mutex_);
        return pid_;
    }
    // The program's working folder.
    std::string file(const std::string& name) const { return folder_.file(name); }
    // True once the log holds `text` (within the limit).
    bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return wait_for_count(text, 1, limit);
    }
    // True once the log holds `text` at least `count` times (within the limit).
    bool wait_for_count(const std::string& text, size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        const auto enough = [&] {
            size_t found = 0;
            for (size_t at = log_.find(text); at != std::string::npos && found < count; at = log_.find(text, at + 1))
                ++found;
            return found >= count;
        };
        return changed_.wait_for(lock, limit, [&] { return enough() || ended_; }) && enough();
    }
    std::string log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    void stop() {
        std::lock_guard lock(mutex_);
        if (!ended_ && pid_ > 0) ::kill(pid_, SIGTERM);
    }
    ProgramOutcome wait_end() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
        return outcome_;
    }
    bool ends_within(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_; });
    }
    // When the log's first `text` arrived here; none while it has not.
    std::optional<std::chrono::steady_clock::time_point> arrival_of(const std::string& text) {
        std::lock_guard lock(mutex_);
        const size_t at = log_.find(text);
        if (at == std::string::npos) return std::nullopt;
        for (const auto& [size, when] : arrivals_) {
            if (size >= at + text.size()) return when;
        }
        return std::nullopt;
    }
    // When the process was seen gone (its output closed and its status taken); none before.
    std::optional<std::chrono::steady_clock::time_point> ended_at() {
        std::lock_guard lock(mutex_);
        if (!ended_) return std::nullopt;
        return ended_at_;
    }

private:
    test_support::TempDir folder_;
    const int port_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string log_;
    pid_t pid_ = 0;
    // The log's size after each piece that arrived, and when it did.
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> arrivals_;
    bool ended_ = false;
    std::chrono::steady_clock::time_point ended_at_;
    ProgramOutcome outcome_;
    std::thread thread_;
};

// How often `text` stands in `log`.
inline size_t count_of(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// Steps a held game `frames` frames on and waits for the hold after them.
inline bool step(LiveProgram& program, int frames) {
    const size_t before = count_of(program.log(), "stepped to frame");
    if (curl(program.port(), "/step?frames=" + std::to_string(frames)).status != 200) return false;
    return program.wait_for_count("stepped to frame", before + 1);
}

// Holds the game and waits until it is held after a frame.
inline bool hold(LiveProgram& program) {
    return curl(program.port(), "/pause").body == "{\"paused\":true}\n" && step(program, 1);
}

// Where the guest goes on after the wait idiom at the hex bytes, as an offset from its start; 0
// when the bytes hold none of the beam waits.
inline uint32_t resume_offset(const std::string& hex) {
    if (std::regex_match(hex, std::regex("082E0000000[35]67F8082E0000000[35]66F8.*"))) return 16;
    if (std::regex_match(hex, std::regex("(082E0000000[35]6[67]F8|0C2E00[0-9A-F]{2}000666F8).*"))) return 8;
    return 0;
}

// With the game held (/pause) and its game thread parked in a frame wait: the guest address where
// the running frame's code goes on after that wait, read over the channel; 0 when the game is not
// parked in one of the beam waits. `why` says what was read.
inline uint32_t code_after_frame_wait(int port, std::string& why) {
    std::smatch found;
    const std::string cpu = curl(port, "/cpu").body;
    if (!std::regex_search(cpu, found, std::regex("\"pc\":\"([0-9A-F]{6})\""))) {
        why = "no pc in " + cpu;
        return 0;
    }
    const std::string pc = found[1].str();
    const std::string mem = curl(port, "/mem?addr=" + pc + "&len=16").body;
    if (!std::regex_search(mem, found, std::regex("\"hex\":\"([0-9A-F]+)\""))) {
        why = "no bytes in " + mem;
        return 0;
    }
    const uint32_t offset = resume_offset(found[1].str());
    why = "parked at $" + pc + ": " + mem;
    return offset != 0 ? static_cast<uint32_t>(std::stoul(pc, nullptr, 16)) + offset : 0;
}

// Writes the bytes into guest memory from `address` on through /poke; false when one was refused.
inline bool poke_bytes(int port, uint32_t address, const std::vector<uint8_t>& bytes) {
    for (const uint8_t byte : bytes) {
        char target[48];
        std::snprintf(target, sizeof target, "/poke?addr=%06X&val=%02X", address++, byte);
        if (curl(port, target).status != 200) return false;
    }
    return true;
}

}  // namespace program_test
