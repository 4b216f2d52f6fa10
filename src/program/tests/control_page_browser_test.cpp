// The control page in headless Chromium, driven over the DevTools protocol on a pipe, against the
// built program running headless with its control channel on the synthetic disks: the page shows
// the live frame, its buttons hold and step the game, and a page of another local origin cannot
// write guest memory through the channel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control/control_server.h"
#include "kestov/http_server.hpp"
#include "program/tests/support/program_runner.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/png_image.h"

namespace {

using namespace std::chrono_literals;
using tolvercast::control::json_escaped;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;

std::string chromium_path() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

using test_support::free_port;

struct Reply {
    int status = 0;
    std::string body;
};

// One GET on a fresh connection, as a tool without a browser sends it.
Reply http_get(int port, const std::string& target) {
    Reply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return reply;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return reply;
    }
    std::string all;
    char chunk[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        all.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return reply;
    reply.status = std::atoi(all.c_str() + 9);
    reply.body = all.substr(end + 4);
    return reply;
}

// The number after "name": in a flat JSON text; -1 when absent.
long long json_number(const std::string& text, const std::string& name) {
    const size_t at = text.find("\"" + name + "\":");
    if (at == std::string::npos) return -1;
    return std::atoll(text.c_str() + at + name.size() + 3);
}

// The text after "name":" up to the next unescaped quotation mark.
std::string json_text(const std::string& text, const std::string& name) {
    size_t at = text.find("\"" + name + "\":\"");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    std::string out;
    for (; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            out += text[at];
            continue;
        }
        const char e = text[++at];
        if (e == 'u' && at + 4 < text.size()) {
            // Below $800 is all the page's texts need: one or two UTF-8 bytes.
            const unsigned code = static_cast<unsigned>(std::stoul(text.substr(at + 1, 4), nullptr, 16));
            at += 4;
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            out += e == 'n' ? '\n' : e;
        }
    }
    return out;
}

// Every wait polls for its condition, so a limit that allows for a busy machine (a whole test run on
// two cores starts a browser or the program in tens of seconds) costs nothing once the condition holds.
constexpr auto kPatience = 120s;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::string base64_decoded(const std::string& text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Headless Chromium with the DevTools protocol on fds 3 (commands) and 4 (replies and events),
// each message ended by a zero byte.
class Browser {
public:
    explicit Browser(const std::string& profile) {
        int to[2];
        int from[2];
        if (::pipe(to) != 0 || ::pipe(from) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to[0], 3);
            ::dup2(from[1], 4);
            for (int fd = 5; fd < 1024; ++fd) ::close(fd);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string user = "--user-data-dir=" + profile;
            const std::string path = chromium_path();
            ::execl(path.c_str(), path.c_str(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--remote-debugging-pipe", "--hide-scrollbars", "--mute-audio", "--disable-extensions",
                    user.c_str(), "about:blank", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        to_ = to[1];
        from_ = from[0];
    }
    ~Browser() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
    }

    // Sends one command and returns its reply message (empty on a timeout).
    std::string call(const std::string& method, const std::string& params, const std::string& session = {}) {
        const int id = ++next_id_;
        std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
        if (!session.empty()) message += ",\"sessionId\":\"" + session + "\"";
        message += "}";
        message += '\0';
        if (::write(to_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) return {};
        const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
        const auto end = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            for (size_t zero; (zero = buffer_.find('\0')) != std::string::npos;) {
                std::string one = buffer_.substr(0, zero);
                buffer_.erase(0, zero + 1);
                if (one.rfind(prefix, 0) == 0) return one;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[65536];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // A new tab at the address, attached: its session.
    std::string open(const std::string& url) {
        const std::string target = json_text(call("Target.createTarget", "{\"url\":\"" + url + "\"}"), "targetId");
        const std::string session =
            json_text(call("Target.attachToTarget", "{\"targetId\":\"" + target + "\",\"flatten\":true}"), "sessionId");
        call("Emulation.setDeviceMetricsOverride",
             "{\"width\":1280,\"height\":900,\"deviceScaleFactor\":1,\"mobile\":false}", session);
        return session;
    }

    // The expression's value as text (a string result unquoted).
    std::string evaluate(const std::string& session, const std::string& expression) {
        const std::string reply = call("Runtime.evaluate",
                                       "{\"expression\":\"String(" + json_escaped(expression) +
                                           ")\",\"returnByValue\":true,\"awaitPromise\":true}",
                                       session);
        return json_text(reply, "value");
    }

    bool running() const { return pid_ > 0 && to_ >= 0; }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int next_id_ = 0;
    std::string buffer_;
};

class ControlPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (chromium_path().empty()) GTEST_SKIP() << "no chromium here (scripts/install-deps installs it)";
        const std::array<std::string, 4>& disks = program_test::synthetic_disk_set();
        port_ = free_port();
        ASSERT_GT(port_, 0);
        program_test::ProgramRun run;
        run.args = {disks[0], disks[1], disks[2], disks[3], "--headless", "--http", std::to_string(port_)};
        run.cwd = folder_.path();
        run.env = {{"TOLVERCAST_CONFIG", folder_.file("tolvercast.json")},
                   {"TOLVERCAST_CRASH_LOG", folder_.file("crash.log")}};
        run.unset = {"TOLVERCAST_HEADLESS", "TOLVERCAST_HTTP", "TOLVERCAST_UPDATE_CHECK", "TOLVERCAST_LIMIT",
                     "TOLVERCAST_NO_PACE"};
        run.deadline = 180s;
        run.on_output = [this](pid_t pid, const std::string& log) {
            program_pid_ = pid;
            const std::lock_guard lock(log_mutex_);
            log_ = log;
        };
        program_ = std::thread([this, run] {
            outcome_ = program_test::run_program(kProgram, run);
            ended_ = true;
        });
        // Its own program's line, not any answer on the port: a program of another test that got the
        // same port would answer /state too, and the page would then talk to a game that goes away.
        const std::string listening = "control channel on http://127.0.0.1:" + std::to_string(port_) + "/";
        ASSERT_TRUE(wait_for([&] { return log_has(listening) || log_has("cannot listen") || ended_; }, kPatience));
        ASSERT_TRUE(log_has(listening)) << "the control channel did not start:\n" << program_log();
        ASSERT_TRUE(wait_for([&] { return http_get(port_, "/state").status == 200; }, kPatience))
            << "the control channel never answered";
    }
    void TearDown() override {
        if (program_pid_ > 0) ::kill(program_pid_, SIGKILL);
        if (program_.joinable()) program_.join();
    }
    std::string state() { return http_get(port_, "/state").body; }
    std::string program_log() {
        const std::lock_guard lock(log_mutex_);
        return log_;
    }
    bool log_has(const std::string& text) { return program_log().find(text) != std::string::npos; }

    test_support::TempDir folder_;
    std::mutex log_mutex_;
    std::string log_;
    std::atomic<bool> ended_{false};
    int port_ = 0;
    std::atomic<pid_t> program_pid_{0};
    std::thread program_;
    program_test::ProgramOutcome outcome_;
};

TEST_F(ControlPage, ShowsTheLiveFrameAndItsButtonsHoldAndStepTheGame) {
    Browser browser(folder_.file("profile"));
    ASSERT_TRUE(browser.running());
    const std::string tab = browser.open("http://127.0.0.1:" + std::to_string(port_) + "/");
    ASSERT_FALSE(tab.empty());
    ASSERT_TRUE(wait_for([&] { return browser.evaluate(tab, "document.title") == "Tolvercast control"; }, kPatience));
    ASSERT_TRUE(
        wait_for([&] { return browser.evaluate(tab, "$('status').textContent").rfind("frame ", 0) == 0; }, kPatience))
        << browser.evaluate(tab, "$('status').textContent");
    EXPECT_TRUE(
        wait_for([&] { return browser.evaluate(tab, "$('cpu').textContent").rfind("pc ", 0) == 0; }, kPatience));
    // The register line's columns line up: its font is a monospace one, not the serif fallback of a family the
    // browser does not know.
    EXPECT_EQ(browser.evaluate(tab,
                               "(g=>{g.font=getComputedStyle($('cpu')).font;"
                               "return g.measureText('iiii').width===g.measureText('MMMM').width})"
                               "(document.createElement('canvas').getContext('2d'))"),
              "true")
        << browser.evaluate(tab, "getComputedStyle($('cpu')).font");

    // The synthetic title is one flat colour; the pause menu draws its panel and text over it, and
    // the status line says the game is held.
    ASSERT_NE(http_get(port_, "/menu").body.find("\"menu\":1,"), std::string::npos);
    EXPECT_TRUE(wait_for(
        [&] { return browser.evaluate(tab, "$('status').textContent").find(" · HELD") != std::string::npos; }, 15s))
        << browser.evaluate(tab, "$('status').textContent");

    // Pause: the game holds, and the page keeps drawing the held frame.
    browser.evaluate(tab, "document.querySelector('button[data-r=\"/pause\"]').click()");
    ASSERT_TRUE(wait_for([&] { return json_number(state(), "script_paused") == 1; }, kPatience)) << state();
    // The frame in progress when the pause arrived still finishes; the hold starts after it.
    std::this_thread::sleep_for(500ms);
    const long long held_frame = json_number(state(), "frame");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(json_number(state(), "frame"), held_frame);
    const std::string fb = http_get(port_, "/fb.bin").body;
    const int width = static_cast<int>(fb.size() / 1128);
    ASSERT_GT(width, 0);
    ASSERT_EQ(fb.size() % 1128, 0u);
    EXPECT_TRUE(wait_for(
        [&] {
            return browser.evaluate(tab, "$('status').textContent").find("frame " + std::to_string(held_frame) + " ") !=
                   std::string::npos;
        },
        15s));

    const std::string rect =
        browser.evaluate(tab, "(r=>[r.x,r.y,r.width,r.height].join(','))($('screen').getBoundingClientRect())");
    double x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(rect.c_str(), "%lf,%lf,%lf,%lf", &x, &y, &w, &h), 4) << rect;
    EXPECT_EQ(w, 704);
    EXPECT_EQ(h, 704.0 * 282 / width);
    char clip[200];
    std::snprintf(clip, sizeof clip,
                  "{\"format\":\"png\",\"clip\":{\"x\":%g,\"y\":%g,\"width\":%g,\"height\":%g,\"scale\":1}}", x, y, w,
                  h);
    const std::string shot_path = folder_.file("screen.png");
    // The frame the program serves is the golden the page must show: written beside the sampled
    // screenshot, which golden_mismatch writes there when they differ.
    const std::string served_path = std::string(CONTROL_PAGE_ACTUAL_DIR) + "/served_frame.png";
    const std::string actual_path = std::string(CONTROL_PAGE_ACTUAL_DIR) + "/page_frame.png";
    std::error_code removed;
    std::filesystem::remove(actual_path, removed);  // a leftover of an earlier run
    std::filesystem::create_directories(CONTROL_PAGE_ACTUAL_DIR);
    test_support::Image served;
    served.width = width;
    served.height = 282;
    served.argb.resize(static_cast<size_t>(width) * 282);
    for (size_t i = 0; i < served.argb.size(); ++i) {
        served.argb[i] = 0xFF000000u | static_cast<uint32_t>(static_cast<unsigned char>(fb[i * 4])) |
                         static_cast<uint32_t>(static_cast<unsigned char>(fb[i * 4 + 1])) << 8 |
                         static_cast<uint32_t>(static_cast<unsigned char>(fb[i * 4 + 2])) << 16;
    }
    std::string served_error;
    ASSERT_TRUE(test_support::write_png(served_path, served, served_error)) << served_error;
    // The page draws the frame a pass after its status line; a busy machine may take a few passes.
    std::string mismatch;
    std::set<uint32_t> colours;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string png = base64_decoded(json_text(browser.call("Page.captureScreenshot", clip, tab), "data"));
        test_support::write_text(shot_path, png);
        test_support::Image shot;
        std::string error;
        ASSERT_TRUE(test_support::read_png(shot_path, shot, error)) << error;
        ASSERT_EQ(shot.width, static_cast<int>(w));
        ASSERT_EQ(shot.height, static_cast<int>(h));

        // Each game pixel is a 2 x 2 block at the native width; the block's first pixel stands for it.
        const double scale = w / width;
        test_support::Image sampled;
        sampled.width = width;
        sampled.height = 282;
        sampled.argb.reserve(served.argb.size());
        colours.clear();
        for (int gy = 0; gy < 282; ++gy) {
            for (int gx = 0; gx < width; ++gx) {
                const int sx = static_cast<int>((gx + 0.5) * scale);
                const int sy = static_cast<int>((gy + 0.5) * scale);
                const uint32_t got = shot.argb[static_cast<size_t>(sy) * shot.width + sx] & 0xFFFFFF;
                colours.insert(got);
                sampled.argb.push_back(0xFF000000u | got);
            }
        }
        mismatch = test_support::golden_mismatch(served_path, sampled, actual_path);
        if (mismatch.empty()) break;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_GE(colours.size(), 2u) << "the frame area is blank";
    EXPECT_EQ(mismatch, "") << "the page's frame differs from /fb.bin";

    ASSERT_NE(http_get(port_, "/menu").body.find("\"menu\":"), std::string::npos);  // closes it on the next frame

    // Step 1, then step 25: the game runs that many presented frames and holds again.
    const struct {
        const char* button;
        long long frames;
    } steps[] = {{"/step?frames=1", 1}, {"/step?frames=25", 25}};
    long long frame = held_frame;
    for (const auto& s : steps) {
        browser.evaluate(tab, std::string("document.querySelector('button[data-r=\"") + s.button + "\"]').click()");
        ASSERT_TRUE(wait_for([&] { return json_number(state(), "frame") >= frame + s.frames; }, kPatience)) << s.button;
        std::this_thread::sleep_for(500ms);
        const std::string after = state();
        EXPECT_EQ(json_number(after, "frame"), frame + s.frames) << s.button;
        EXPECT_EQ(json_number(after, "script_paused"), 1) << s.button;
        frame = json_number(after, "frame");
    }

    // Resume: the game runs on.
    browser.evaluate(tab, "document.querySelector('button[data-r=\"/resume\"]').click()");
    EXPECT_TRUE(wait_for([&] { return json_number(state(), "frame") > frame + 10; }, kPatience));
    EXPECT_EQ(json_number(state(), "script_paused"), 0);
}

TEST_F(ControlPage, PagesOfOtherOriginsCannotWriteGuestMemory) {
    const auto bytes = [&] { return json_text(http_get(port_, "/mem?addr=7F0000&len=2").body, "hex"); };
    ASSERT_EQ(http_get(port_, "/poke?addr=7F0000&val=11").status, 200);
    ASSERT_EQ(http_get(port_, "/poke?addr=7F0001&val=22").status, 200);
    ASSERT_EQ(bytes(), "1122");

    const std::string channel = "http://127.0.0.1:" + std::to_string(port_);
    const std::string page = "<!DOCTYPE html><html><body><img src=\"" + channel +
                             "/poke?addr=7F0000&val=AB\" onload=\"done('img')\" onerror=\"done('img')\"><script>"
                             "let n=0;function done(){if(++n===2)document.title='sent';}"
                             "fetch('" +
                             channel +
                             "/poke?addr=7F0001&val=CD',{mode:'no-cors'}).then(done,done);"
                             "</script></body></html>\n";
    kestov::http::ServerOptions options;
    options.port = 0;
    kestov::http::Server other(options, [&](const kestov::http::Request&) {
        kestov::http::Response r = kestov::http::Response::text(200, "OK", page);
        r.content_type = "text/html; charset=utf-8";
        return r;
    });
    ASSERT_TRUE(other.start());

    Browser browser(folder_.file("profile"));
    ASSERT_TRUE(browser.running());
    const std::string tab = browser.open("http://127.0.0.1:" + std::to_string(other.port()) + "/");
    ASSERT_FALSE(tab.empty());
    EXPECT_TRUE(wait_for([&] { return browser.evaluate(tab, "document.title") == "sent"; }, kPatience))
        << "the page at " << browser.evaluate(tab, "location.href") << " ("
        << browser.evaluate(tab, "document.readyState") << ") fetched: "
        << browser.evaluate(tab, "performance.getEntriesByType('resource').map(e=>e.name+' '+e.responseEnd)");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(bytes(), "1122");
}

}  // namespace
