// The control channel's guard and dispatcher in process: which requests the guard refuses, how a
// path finds its route, and the routes' replies for good and bad queries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "control/control_server.h"
#include "control/input_script.h"
#include "frame/flow_asks.h"
#include "frame/frame_loop.h"
#include "machine/input_latches.h"
#include "machine/machine_state.h"
#include "runtime/rt.h"
#include "testing/child_process.h"
#include "testing/fresh_runtime.h"

namespace {

using tolvercast::control::Request;
using tolvercast::control::Response;

Request get(std::string target) {
    Request request;
    request.method = "GET";
    request.target = std::move(target);
    return request;
}

struct GuardCase {
    const char* host;
    const char* origin;
    const char* fetch_site;
    bool refused;
    const char* referer = nullptr;
};

TEST(ControlGuard, RefusesOtherHostsOriginsAndSites) {
    const GuardCase cases[] = {
        {"127.0.0.1:8123", nullptr, nullptr, false},
        {"localhost:8123", nullptr, nullptr, false},
        {"127.0.0.1:8123", "http://127.0.0.1:8123", "same-origin", false},
        {"localhost:8123", "http://localhost:8123", nullptr, false},
        {"127.0.0.1:8123", nullptr, "none", false},
        {nullptr, nullptr, nullptr, true},
        {"evil.example:8123", nullptr, nullptr, true},
        {"127.0.0.1", nullptr, nullptr, true},
        {"127.0.0.1:8124", nullptr, nullptr, true},
        // Host names compare without case; the port must still be the channel's.
        {"LOCALHOST:8123", nullptr, nullptr, false},
        {"LocalHost:8123", "http://LOCALHOST:8123", nullptr, false},
        {"127.0.0.1:8123", nullptr, nullptr, false, "http://LocalHost:8123/"},
        {"LOCALHOST:8124", nullptr, nullptr, true},
        {"LOCALHOST.evil.example:8123", nullptr, nullptr, true},
        {"127.0.0.1:8123", "http://evil.example", nullptr, true},
        {"127.0.0.1:8123", "null", nullptr, true},
        {"127.0.0.1:8123", "https://127.0.0.1:8123", nullptr, true},
        {"127.0.0.1:8123", "http://localhost:8124", nullptr, true},
        {"127.0.0.1:8123", nullptr, "cross-site", true},
        {"127.0.0.1:8123", nullptr, "same-site", true},
        {"localhost:8123", "http://localhost:8123", "cross-site", true},
        // A Referer, as a browser without Fetch-Metadata sends it on a GET with no Origin.
        {"127.0.0.1:8123", nullptr, nullptr, false, "http://127.0.0.1:8123/"},
        {"127.0.0.1:8123", nullptr, nullptr, false, "http://localhost:8123/?x=1#y"},
        {"127.0.0.1:8123", nullptr, nullptr, false, "http://127.0.0.1:8123"},
        {"127.0.0.1:8123", nullptr, nullptr, true, "http://evil.example"},
        {"127.0.0.1:8123", nullptr, nullptr, true, "http://evil.example/http://127.0.0.1:8123/"},
        {"127.0.0.1:8123", nullptr, nullptr, true, "http://127.0.0.1:8123.evil.example/"},
        {"127.0.0.1:8123", nullptr, nullptr, true, "https://127.0.0.1:8123/"},
        {"127.0.0.1:8123", nullptr, nullptr, true, "http://127.0.0.1:8124/"},
        {"127.0.0.1:8123", nullptr, nullptr, true, "/relative"},
        {"127.0.0.1:8123", nullptr, nullptr, true, ""},
        {"127.0.0.1:8123", "http://127.0.0.1:8123", nullptr, true, "http://evil.example/"},
    };
    for (const GuardCase& c : cases) {
        Request request = get("/pause");
        if (c.host != nullptr) request.host = c.host;
        if (c.origin != nullptr) request.origin = c.origin;
        if (c.fetch_site != nullptr) request.sec_fetch_site = c.fetch_site;
        if (c.referer != nullptr) request.referer = c.referer;
        Response reply;
        const bool refused = tolvercast::control::refused_by_guard(request, 8123, reply);
        EXPECT_EQ(refused, c.refused) << (c.host ? c.host : "-") << " " << (c.origin ? c.origin : "-") << " "
                                      << (c.fetch_site ? c.fetch_site : "-") << " " << (c.referer ? c.referer : "-");
        if (refused) {
            EXPECT_EQ(reply.status, 403);
            EXPECT_EQ(reply.reason, "Forbidden");
        }
    }
}

// On port 80 clients leave the default port out of Host, Origin and Referer: the bare local names are
// the channel's too there, and only there.
TEST(ControlGuard, TheDefaultPortMayGoUnnamedOnPort80Only) {
    const struct {
        int port;
        GuardCase c;
    } cases[] = {
        {80, {"127.0.0.1", nullptr, nullptr, false}},
        {80, {"localhost", nullptr, nullptr, false}},
        {80, {"127.0.0.1:80", nullptr, nullptr, false}},
        {80, {"localhost:80", "http://localhost:80", nullptr, false}},
        {80, {"127.0.0.1", "http://127.0.0.1", "same-origin", false}},
        {80, {"127.0.0.1", "http://localhost", nullptr, false}},
        {80, {"127.0.0.1", nullptr, nullptr, false, "http://127.0.0.1/"}},
        {80, {"localhost", nullptr, nullptr, false, "http://localhost/?x=1"}},
        {80, {"127.0.0.1:", nullptr, nullptr, true}},
        {80, {"127.0.0.1:8080", nullptr, nullptr, true}},
        {80, {"127.0.0.2", nullptr, nullptr, true}},
        {80, {"evil.example", nullptr, nullptr, true}},
        {80, {"127.0.0.1", "http://evil.example", nullptr, true}},
        {80, {"127.0.0.1", "https://127.0.0.1", nullptr, true}},
        {80, {"127.0.0.1", nullptr, nullptr, true, "http://127.0.0.1.evil.example/"}},
        {80, {"127.0.0.1", nullptr, "cross-site", true}},
        {8080, {"127.0.0.1", nullptr, nullptr, true}},
        {8080, {"localhost", nullptr, nullptr, true}},
        {8080, {"127.0.0.1:80", nullptr, nullptr, true}},
        {8080, {"127.0.0.1:8080", "http://127.0.0.1", nullptr, true}},
        {8080, {"127.0.0.1:8080", nullptr, nullptr, true, "http://127.0.0.1/"}},
        {8080, {"127.0.0.1:8080", "http://127.0.0.1:8080", nullptr, false}},
    };
    for (const auto& [port, c] : cases) {
        Request request = get("/pause");
        request.host = c.host;
        if (c.origin != nullptr) request.origin = c.origin;
        if (c.fetch_site != nullptr) request.sec_fetch_site = c.fetch_site;
        if (c.referer != nullptr) request.referer = c.referer;
        Response reply;
        EXPECT_EQ(tolvercast::control::refused_by_guard(request, port, reply), c.refused)
            << port << " " << c.host << " " << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-");
    }
}

// The options the program's channel starts its server with (the same function its start calls): a
// crowd reconnecting as fast as it is let go must not fill the listen backlog, or a tool's connect
// waits a second or more for its retry.
TEST(ControlServerOptions, TheChannelListensDeepAndWatchesHeadsWithoutWorkers) {
    const kestov::http::ServerOptions options = tolvercast::control::server_options(8123);
    EXPECT_EQ(options.port, 8123);
    EXPECT_EQ(options.exposure, kestov::http::Loopback);
    EXPECT_GE(options.backlog, 256);
    EXPECT_EQ(options.max_clients, 8u);
    EXPECT_EQ(options.max_waiting, 64u);
    EXPECT_EQ(options.max_header_bytes, 16384u);
    EXPECT_EQ(options.max_body_bytes, 1048576u);
    EXPECT_FALSE(options.read_body);
}

TEST(ControlDispatch, PathsMatchByteForByte) {
    EXPECT_EQ(tolvercast::control::route(get("/nowhere")).body, "no such route\n");
    EXPECT_EQ(tolvercast::control::route(get("/nowhere")).status, 404);
    EXPECT_EQ(tolvercast::control::route(get("/PAUSE")).status, 404);
    EXPECT_EQ(tolvercast::control::route(get("/pause/")).status, 404);
    Request post = get("/pause?x=1");
    post.method = "POST";
    post.body = "resume";
    const Response paused = tolvercast::control::route(post);
    EXPECT_EQ(paused.status, 200);
    EXPECT_EQ(paused.content_type, "application/json");
    EXPECT_EQ(paused.body, "{\"paused\":true}\n");
    EXPECT_EQ(tolvercast::control::route(get("/resume")).body, "{\"paused\":false}\n");
}

// The routes on a fresh runtime, with this thread as the main thread so that the routes that
// need it run at once.
class ControlRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_runtime();
        tolvercast::control::note_main_thread();
        rt_clear_breakpoints();
        tolvercast::control::InputScript::instance()->resume();
        tolvercast::control::InputScript::instance()->hold({});
        pc_flow_asks_forget();
    }
    void TearDown() override {
        pc_flow_asks_forget();
        pc_set_frame_loop_hooks(nullptr);
        rt_fini();
    }
};

struct RouteCase {
    const char* target;
    int status;
    const char* body;
};

void expect_replies(std::initializer_list<RouteCase> cases) {
    for (const RouteCase& c : cases) {
        const Response reply = tolvercast::control::route(get(c.target));
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
    }
}

constexpr const char kMemUsage[] =
    "usage: /mem?addr=<hex address>&len=<bytes, 1 to 4096 and not past 800000; 16 when absent>\n";
constexpr const char kPokeUsage[] = "usage: /poke?addr=<hex address>&val=<hex byte, 0 to FF>\n";

TEST_F(ControlRoutes, MemReadsWithinGuestRamAndRefusesWhatDoesNotFit) {
    for (uint32_t i = 0; i < 16; ++i) g_mem[0x7FFFF0 + i] = static_cast<uint8_t>(0xA0 + i);
    g_mem[0x10] = 0x12;
    g_mem[0x11] = 0xAB;
    expect_replies({
        {"/mem?addr=7FFFF0&len=16", 200,
         "{\"addr\":\"7FFFF0\",\"len\":16,\"hex\":\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\"}\n"},
        // A count is never cut to fit: past guest memory's end or above the limit it is refused.
        {"/mem?addr=7FFFF0&len=17", 400, kMemUsage},
        {"/mem?addr=10&len=4097", 400, kMemUsage},
        {"/mem?addr=10&len=100000", 400, kMemUsage},
        {"/mem?addr=10&len=2", 200, "{\"addr\":\"000010\",\"len\":2,\"hex\":\"12AB\"}\n"},
        {"/mem?addr=0x10&len=1", 200, "{\"addr\":\"000010\",\"len\":1,\"hex\":\"12\"}\n"},
        {"/mem?addr=10&len=0", 400, kMemUsage},
        {"/mem?addr=10&len=-5", 400, kMemUsage},
        {"/mem?addr=10&len=-2147483648", 400, kMemUsage},
        {"/mem?addr=10&len=", 200, "{\"addr\":\"000010\",\"len\":16,\"hex\":\"12AB0000000000000000000000000000\"}\n"},
        {"/mem?addr=zz&len=1", 400, "addr is not a hexadecimal number\n"},
        {"/mem", 400, "need addr\n"},
        {"/mem?addr=", 400, "need addr\n"},
        {"/mem?addr=800000", 400, "addr OOB\n"},
        {"/mem?addr=FFFFFFFF", 400, "addr OOB\n"},
        {"/mem?addr=100000010&len=2", 400, "addr does not fit\n"},
        {"/mem?addr=-1", 400, "addr does not fit\n"},
        {"/mem?addr=99999999999999999999999", 400, "addr does not fit\n"},
        {"/mem?addr=10&len=4294967298", 400, "len does not fit\n"},
        {"/mem?addr=%zz", 400, "the query has an invalid percent-encoding\n"},
    });
    const Response all = tolvercast::control::route(get("/mem?addr=10&len=4096"));
    EXPECT_NE(all.body.find("\"len\":4096,"), std::string::npos);
    EXPECT_EQ(all.body.size(), std::string("{\"addr\":\"000010\",\"len\":4096,\"hex\":\"\"}\n").size() + 8192);
}

TEST_F(ControlRoutes, PokeWritesOneByteOfGuestRam) {
    expect_replies({
        {"/poke?addr=100&val=FF", 200, "{\"ok\":true,\"addr\":\"000100\",\"val\":\"FF\"}\n"},
        // A value is a byte: a larger one is refused, never cut to its low byte.
        {"/poke?addr=100&val=100", 400, kPokeUsage},
        {"/poke?addr=100&val=1FF", 400, kPokeUsage},
        {"/poke?addr=7FFFFF&val=5a", 200, "{\"ok\":true,\"addr\":\"7FFFFF\",\"val\":\"5A\"}\n"},
        {"/poke?addr=100", 400, "need addr&val\n"},
        {"/poke?val=1", 400, "need addr&val\n"},
        {"/poke?addr=800000&val=1", 400, "addr OOB\n"},
        {"/poke?addr=100000100&val=1", 400, "addr does not fit\n"},
        {"/poke?addr=101&val=100000001", 400, "val does not fit\n"},
    });
    EXPECT_EQ(g_mem[0x100], 0xFF);
    EXPECT_EQ(g_mem[0x7FFFFF], 0x5A);
    EXPECT_EQ(g_mem[0x101], 0);
}

TEST_F(ControlRoutes, InputRoutesHoldPressAndStep) {
    expect_replies({
        {"/hold?u=1&fire=1&hop=2", 200,
         "{\"ok\":true,\"held\":{\"u\":1,\"d\":0,\"l\":0,\"r\":0,\"fire\":1,\"interact\":0,\"drop\":0,"
         "\"hop\":1}}\n"},
    });
    EXPECT_EQ(hw_joy_up(), 1);
    EXPECT_EQ(hw_get_fire(), 1);
    EXPECT_EQ(hw_get_hop(), 1);
    expect_replies({
        {"/press", 400, "need at least one button\n"},
        {"/press?u=0&frames=3", 400, "need at least one button\n"},
    });
    EXPECT_EQ(hw_joy_up(), 1);  // a refused press leaves the held buttons alone
    // A count below 1 is refused with the usage, and nothing is pressed.
    expect_replies({
        {"/press?interact=1&frames=0", 400,
         "usage: /press?<u|d|l|r|fire|interact|drop|hop>=1[&...]&frames=<frames, 1 or more; 2 when absent>\n"},
        {"/press?interact=1&frames=-4", 400,
         "usage: /press?<u|d|l|r|fire|interact|drop|hop>=1[&...]&frames=<frames, 1 or more; 2 when absent>\n"},
    });
    EXPECT_EQ(hw_get_interact(), 0);
    EXPECT_EQ(hw_joy_up(), 1);
    expect_replies({
        {"/press?interact=1&frames=1", 200, "{\"ok\":true,\"frames\":1}\n"},
        {"/press?fire=1&frames=99999999999", 400, "frames does not fit\n"},
    });
    EXPECT_EQ(hw_get_interact(), 1);
    EXPECT_EQ(hw_joy_up(), 0);
    EXPECT_EQ(tolvercast::control::InputScript::instance()->press_frames_left(), 1);
    pc_control_frame();  // the press's one frame ends: the held buttons again
    EXPECT_EQ(hw_get_interact(), 0);
    EXPECT_EQ(hw_joy_up(), 1);
    expect_replies({
        {"/input", 200,
         "{\"ok\":true,\"held\":{\"u\":0,\"d\":0,\"l\":0,\"r\":0,\"fire\":0,\"interact\":0,\"drop\":0,"
         "\"hop\":0}}\n"},
        {"/step?frames=2", 200, "{\"ok\":true,\"stepping\":2}\n"},
    });
    EXPECT_EQ(hw_joy_up(), 0);
    EXPECT_EQ(pc_control_paused(), 0);
    pc_control_frame();
    EXPECT_EQ(pc_control_paused(), 0);
    pc_control_frame();
    EXPECT_EQ(pc_control_paused(), 1);
    // A count below 1 is refused with the usage: the hold stays.
    expect_replies({
        {"/step?frames=0", 400, "usage: /step?frames=<frames, 1 or more; 1 when absent>\n"},
        {"/step?frames=-3", 400, "usage: /step?frames=<frames, 1 or more; 1 when absent>\n"},
    });
    EXPECT_EQ(pc_control_paused(), 1);
    expect_replies({
        {"/step?frames=1", 200, "{\"ok\":true,\"stepping\":1}\n"},
    });
    EXPECT_EQ(pc_control_paused(), 0);
    pc_control_frame();
    EXPECT_EQ(pc_control_paused(), 1);
    expect_replies({
        {"/step", 200, "{\"ok\":true,\"stepping\":1}\n"},
        {"/pause", 200, "{\"paused\":true}\n"},
    });
    pc_control_frame();  // the pause cancelled the step
    EXPECT_EQ(pc_control_paused(), 1);
    expect_replies({{"/resume", 200, "{\"paused\":false}\n"}});
    pc_control_frame();
    EXPECT_EQ(pc_control_paused(), 0);
}

TEST_F(ControlRoutes, BreakSetsAndClearsUpToCapacity) {
    expect_replies({
        {"/break", 400, "need at=<hex address>, or clear=<hex address>, or clear=all\n"},
        {"/break?at=3000", 200, "{\"ok\":true,\"at\":\"003000\",\"set\":1,\"capacity\":64}\n"},
        {"/break?at=3000", 409, "{\"ok\":false,\"at\":\"003000\",\"set\":1,\"capacity\":64}\n"},
        {"/break?at=100003000", 400, "at does not fit\n"},
        {"/break?clear=100003000", 400, "clear does not fit\n"},
        {"/break?clear=3002", 404, "{\"ok\":false,\"cleared\":\"003002\"}\n"},
        {"/break?clear=3000", 200, "{\"ok\":true,\"cleared\":\"003000\"}\n"},
        {"/break?clear=all", 200, "{\"ok\":true,\"cleared\":\"all\"}\n"},
    });
    for (int i = 0; i < 64; ++i) {
        const Response reply = tolvercast::control::route(get("/break?at=" + std::to_string(4000 + 2 * i)));
        EXPECT_EQ(reply.status, 200);
    }
    expect_replies({
        {"/break?at=9000", 409, "{\"ok\":false,\"at\":\"009000\",\"set\":64,\"capacity\":64}\n"},
        {"/break?clear=all", 200, "{\"ok\":true,\"cleared\":\"all\"}\n"},
    });
    EXPECT_TRUE(tolvercast::debug::Debugger::instance()->addresses().empty());
}

TEST_F(ControlRoutes, KeyNamesAreExact) {
    expect_replies({
        {"/key", 400, "need name=escape|return|space|up|down|left|right|tab|s|d|z|p\n"},
        {"/key?name=ESCAPE", 404, "no key called ESCAPE\n"},
        {"/key?name=p&down=1", 200, "{\"ok\":true,\"key\":\"p\"}\n"},
        {"/key?name=p&down=0", 200, "{\"ok\":true,\"key\":\"p\"}\n"},
        {"/key?name=tab", 200, "{\"ok\":true,\"key\":\"tab\"}\n"},
        {"/key?name=tab&down=9999999999", 400, "down does not fit\n"},
    });
}

TEST_F(ControlRoutes, MiscellaneousRoutes) {
    expect_replies({
        {"/update?tag=&error=", 400, "usage: /update?tag=v1.2.3 or /update?error=reason\n"},
        {"/update?tag=v1.2.3&error=x", 200, "update result reported\n"},
        {"/update?error=offline", 200, "update result reported\n"},
        // What is asked of the game is answered for what will happen: this machine is in no gameplay and has no
        // savestate.
        {"/gameover", 409, "Can only lose the game during gameplay\n"},
        {"/complete", 409, "Can only complete a level during gameplay\n"},
        {"/save", 409, "Can only save during gameplay\n"},
        {"/load", 409, "Nothing to load (no savestate)\n"},
        {"/pickup?extend=3", 200, "{\"interact_extend\":3}\n"},
        {"/pickup", 200, "{\"interact_extend\":3}\n"},
        {"/menu?nav=up", 409, "menu is not open\n"},
        {"/menu?show=1", 200, "{\"menu\":0,\"view\":{\"open\":false}}\n"},
        {"/recent", 200, ""},
    });
    const Response cpu = tolvercast::control::route(get("/cpu"));
    EXPECT_EQ(cpu.status, 200);
    EXPECT_EQ(cpu.body.substr(0, 7), "{\"pc\":\"");
    EXPECT_EQ(cpu.body.back(), '\n');
    const Response pacing = tolvercast::control::route(get("/pacing?reset=1"));
    EXPECT_EQ(pacing.body.substr(0, 10), "{\"frames\":");
}

// A worker's route that needs the main thread waits for it: answered when the main thread serves the
// queue, 503 when nothing serves it for two seconds.
TEST_F(ControlRoutes, MainThreadWorkWaitsForTheMainThread) {
    Response served;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        served = tolvercast::control::route(get("/pickup?extend=2"));
        done = true;
    });
    while (!done) {
        pc_control_serve_requests();  // the main thread's place for the queue
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "{\"interact_extend\":2}\n");

    Response starved;
    std::thread lonely([&] { starved = tolvercast::control::route(get("/key?name=p")); });
    lonely.join();
    EXPECT_EQ(starved.status, 503);
    EXPECT_EQ(starved.body, "main thread busy\n");
    pc_control_serve_requests();  // the abandoned work is gone: nothing runs late
}

// When the channel stops, nothing will serve the main thread's queue: work waiting in it is answered
// 503 at once rather than after its two seconds, and so is work that comes after the stop began.
// In a child process, as the stop lasts for the rest of it.
TEST_F(ControlRoutes, TheStopAnswersWaitingWorkAndLaterWorkAtOnce) {
    const test_support::ChildOutcome child = test_support::run_in_child([] {
        using Clock = std::chrono::steady_clock;
        const auto answered_within = [](const char* what, const std::function<void()>& before_waiting) {
            Response reply;
            std::atomic<bool> done{false};
            std::thread worker([&] {
                reply = tolvercast::control::route(get("/key?name=p"));
                done = true;
            });
            before_waiting();
            const auto asked = Clock::now();
            while (!done && Clock::now() - asked < std::chrono::seconds(5)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const double took = std::chrono::duration<double>(Clock::now() - asked).count();
            worker.join();
            std::printf("%s: %d %s after %.3f s\n", what, reply.status, reply.body.c_str(), took);
            return reply.status == 503 && took < 1.0;
        };
        bool ok = answered_within("queued before the stop", [] {
            while (tolvercast::control::main_thread_queue_length() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            pc_control_server_stop();
        });
        ok = answered_within("sent after the stop", [] {}) && ok;
        return ok && tolvercast::control::main_thread_queue_length() == 0 ? 0 : 1;
    });
    EXPECT_TRUE(child.exited) << child.out << child.err;
    EXPECT_EQ(child.status, 0) << child.out << child.err;
}

// Between frames, work queued while a quick-load is pending waits for that load (its frame step
// clears the request), so a poke sent after /load lands in the loaded memory rather than under
// it; held by the channel no load is served, and the queue is served as it comes, refusing what
// the load would undo.
TEST_F(ControlRoutes, WorkBehindAPendingQuickLoadWaitsForItBetweenFrames) {
    const auto poke_served = [](const char* target, const std::function<void()>& meanwhile) {
        Response reply;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            reply = tolvercast::control::route(get(target));
            done = true;
        });
        for (int i = 0; !done && i < 20; ++i) {
            pc_control_serve_requests();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        meanwhile();
        while (!done) {
            pc_control_serve_requests();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        worker.join();
        return reply;
    };

    // Steady gameplay with a savestate to load; the stand-in load copies guest memory.
    FrameLoopHooks hooks = *pc_frame_loop_hooks();
    hooks.savestate_allowed = [](const char**) { return 1; };
    hooks.savestate_present = [](const char*) { return 1; };
    hooks.loadstate = [](const char*) {
        g_mem[0x100] = 0x22;
        return 0;
    };
    pc_set_frame_loop_hooks(&hooks);
    g_state.mode = 2;
    g_mem[0x100] = 0x11;
    ASSERT_EQ(pc_flow_ask(FlowAsk::quick_load), nullptr);
    bool waited = false;
    const Response after_load = poke_served("/poke?addr=100&val=5A", [&] {
        waited = g_mem[0x100] == 0x11;
        pc_flow_asks_serve();  // the next frame step's start
    });
    EXPECT_TRUE(waited) << "the poke ran before the load it was sent after";
    EXPECT_EQ(after_load.status, 200) << after_load.body;
    EXPECT_EQ(g_mem[0x100], 0x5A);

    // Held, the load waits for the game to go on while the queue is served: what the load would
    // copy over is refused, what it leaves alone is done, and a save waits behind it (it saves what
    // was loaded).
    tolvercast::control::InputScript::instance()->pause();
    ASSERT_EQ(pc_flow_ask(FlowAsk::quick_load), nullptr);
    const struct {
        const char* target;
        int status;
    } held[] = {
        {"/poke?addr=100&val=6B", 409}, {"/gameover", 409}, {"/complete", 409},   {"/save", 200},
        {"/mem?addr=100&len=1", 200},   {"/pickup", 200},   {"/key?name=p", 200},
    };
    for (const auto& row : held) {
        const Response reply = poke_served(row.target, [] {});
        EXPECT_EQ(reply.status, row.status) << row.target << ": " << reply.body;
        if (row.status == 409) {
            EXPECT_EQ(reply.body.rfind("a load is pending and lands when the game goes on; it would undo ", 0), 0u)
                << reply.body;
        }
    }
    EXPECT_EQ(g_mem[0x100], 0x5A) << "a held poke wrote what the load would copy over";
    EXPECT_EQ(pc_flow_ask_pending(FlowAsk::quick_save), 1);
    EXPECT_EQ(pc_flow_ask_pending(FlowAsk::quick_load), 1);
    pc_flow_asks_forget();
    EXPECT_EQ(poke_served("/poke?addr=100&val=6B", [] {}).status, 200) << "with no load pending a hold takes it";
    EXPECT_EQ(g_mem[0x100], 0x6B);
    tolvercast::control::InputScript::instance()->resume();
}

// While another thread is stopped at a breakpoint it stays parked, so a worker changes the
// breakpoint table at once and the main thread's wait for it serves the queue; once the stopped
// thread has seen the hold released, the table waits for the main thread again.
TEST_F(ControlRoutes, AStoppedThreadIsParkedUntilItSeesTheHoldReleased) {
    using tolvercast::debug::Debugger;
    std::atomic<bool> left{false};
    std::thread stopped([&] {
        pc_debug_breakpoint_reached(0x3000, 0x3000);
        while (pc_control_paused() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        left = true;
    });
    while (!Debugger::instance()->stopped_elsewhere()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Response set;
    std::thread direct([&] { set = tolvercast::control::route(get("/break?at=4000")); });
    direct.join();
    EXPECT_EQ(set.body, "{\"ok\":true,\"at\":\"004000\",\"set\":1,\"capacity\":64}\n");

    Response key;
    std::atomic<bool> done{false};
    std::thread queued([&] {
        key = tolvercast::control::route(get("/key?name=p"));
        done = true;
    });
    while (!done) {
        tolvercast::control::serve_main_thread_queue_while_stopped();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    queued.join();
    EXPECT_EQ(key.status, 200) << key.body;

    tolvercast::control::InputScript::instance()->resume();
    stopped.join();
    EXPECT_TRUE(left);
    EXPECT_FALSE(Debugger::instance()->while_stopped([] {}));
    Response late;
    std::thread lonely([&] { late = tolvercast::control::route(get("/break?clear=4000")); });
    lonely.join();
    EXPECT_EQ(late.status, 503) << "nothing serves the main thread's queue now";
    EXPECT_EQ(Debugger::instance()->addresses(), std::vector<uint32_t>{0x4000});
}

// Every numeric parameter of every route: partial or no number is refused with a text naming it,
// before the route changes anything.
TEST_F(ControlRoutes, NumbersThatAreNotWholeAreRefusedAndNothingHappens) {
    using tolvercast::control::InputScript;
    g_mem[0] = 0x77;
    g_mem[0x100] = 0x66;
    expect_replies({
        {"/mem?addr=zz", 400, "addr is not a hexadecimal number\n"},
        {"/mem?addr=10x", 400, "addr is not a hexadecimal number\n"},
        {"/mem?addr=0x", 400, "addr is not a hexadecimal number\n"},
        {"/mem?addr=10&len=abc", 400, "len is not a decimal number\n"},
        {"/mem?addr=10&len=12x", 400, "len is not a decimal number\n"},
        {"/mem?addr=10&len=1.5", 400, "len is not a decimal number\n"},
        {"/poke?addr=oops&val=12", 400, "addr is not a hexadecimal number\n"},
        {"/poke?addr=100&val=1x", 400, "val is not a hexadecimal number\n"},
        {"/poke?addr=100&val=%20", 400, "val is not a hexadecimal number\n"},
        {"/poke?addr=100 0&val=1", 400, "addr is not a hexadecimal number\n"},
        {"/step?frames=abc", 400, "frames is not a decimal number\n"},
        {"/step?frames=2x", 400, "frames is not a decimal number\n"},
        {"/step?frames=5&x=%zz", 400, "the query has an invalid percent-encoding\n"},
        {"/press?fire=1&frames=x", 400, "frames is not a decimal number\n"},
        {"/press?fire=yes", 400, "fire is not a decimal number\n"},
        {"/hold?u=1&d=down", 400, "d is not a decimal number\n"},
        {"/hold?ffwd=1x", 400, "ffwd is not a decimal number\n"},
        {"/key?name=p&down=x", 400, "down is not a decimal number\n"},
        {"/break?at=zz", 400, "at is not a hexadecimal number\n"},
        {"/break?at=3000g", 400, "at is not a hexadecimal number\n"},
        {"/break?clear=3000x", 400, "clear is not a hexadecimal number\n"},
        {"/pickup?extend=5px", 400, "extend is not a decimal number\n"},
    });
    EXPECT_EQ(g_mem[0], 0x77);
    EXPECT_EQ(g_mem[0x100], 0x66);
    EXPECT_EQ(hw_joy_up(), 0);
    EXPECT_EQ(hw_get_fire(), 0);
    EXPECT_EQ(InputScript::instance()->press_frames_left(), 0);
    pc_control_frame();
    EXPECT_EQ(pc_control_paused(), 0) << "no step was started";
    EXPECT_TRUE(tolvercast::debug::Debugger::instance()->addresses().empty());
    // What the numbers allow still reads as before: blanks in front, a 0x prefix, a sign.
    expect_replies({
        {"/poke?addr=+0x100&val=%2B5", 200, "{\"ok\":true,\"addr\":\"000100\",\"val\":\"05\"}\n"},
        {"/mem?addr=100&len=%2B1", 200, "{\"addr\":\"000100\",\"len\":1,\"hex\":\"05\"}\n"},
    });
}

// An empty value counts as absent on every route: each target with empty parameters answers as the
// same target without them, the route's defaults taken.
TEST_F(ControlRoutes, EmptyParametersCountAsAbsent) {
    using tolvercast::control::InputScript;
    g_mem[0x10] = 0x12;
    const struct {
        const char* with_empty;
        const char* without;
    } cases[] = {
        {"/mem?addr=10&len=", "/mem?addr=10"},
        {"/mem?addr=10&len", "/mem?addr=10"},
        {"/mem?addr=", "/mem"},
        {"/poke?addr=100&val=", "/poke?addr=100"},
        {"/poke?addr=&val=5", "/poke?val=5"},
        {"/key?name=", "/key"},
        {"/key?name=tab&down=", "/key?name=tab"},
        {"/hold?u=&ffwd=&hop=", "/hold"},
        {"/input?hop=", "/input"},
        {"/press?fire=1&frames=", "/press?fire=1"},
        {"/press?fire=&frames=3", "/press?frames=3"},
        {"/step?frames=", "/step"},
        {"/break?clear=&at=", "/break"},
        {"/break?clear=", "/break"},
        {"/break?at=", "/break"},
        {"/menu?nav=&show=1", "/menu?show=1"},
        {"/pickup?extend=", "/pickup"},
        {"/update?tag=&error=", "/update"},
        {"/update?tag=v1.2.3&error=", "/update?tag=v1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.with_empty);
        const Response empty = tolvercast::control::route(get(c.with_empty));
        const Response absent = tolvercast::control::route(get(c.without));
        EXPECT_EQ(empty.status, absent.status);
        EXPECT_EQ(empty.body, absent.body);
        EXPECT_NE(empty.status, 0);
    }
    // The defaults themselves: 16 bytes, two press frames, one step; nothing held.
    expect_replies({
        {"/mem?addr=10&len=", 200, "{\"addr\":\"000010\",\"len\":16,\"hex\":\"12000000000000000000000000000000\"}\n"},
        {"/press?fire=1&frames=", 200, "{\"ok\":true,\"frames\":2}\n"},
        {"/step?frames=", 200, "{\"ok\":true,\"stepping\":1}\n"},
        {"/hold?u=&fire=", 200,
         "{\"ok\":true,\"held\":{\"u\":0,\"d\":0,\"l\":0,\"r\":0,\"fire\":0,\"interact\":0,\"drop\":0,\"hop\":0}}\n"},
    });
}

// A query with a bad percent-escape is 400 on every route, whatever else it names, and the route
// does nothing: no poke, no hold, no step, no breakpoint, no menu, no setting.
TEST_F(ControlRoutes, ABadPercentEscapeIsRefusedOnEveryRouteBeforeAnythingChanges) {
    using tolvercast::control::InputScript;
    g_mem[0x100] = 0x66;
    ASSERT_EQ(tolvercast::control::route(get("/hold?u=1")).status, 200);
    ASSERT_EQ(tolvercast::control::route(get("/pickup?extend=4")).status, 200);
    const std::string kBad = "the query has an invalid percent-encoding\n";
    for (const tolvercast::control::Route& r : tolvercast::control::routes()) {
        for (const char* query : {"?x=%zz", "?%zz=1", "?show=1&x=%zz", "?x=%4", "?x=%"}) {
            const std::string target = std::string(r.path) + query;
            const Response reply = tolvercast::control::route(get(target));
            EXPECT_EQ(reply.status, 400) << target;
            EXPECT_EQ(reply.body, kBad) << target;
        }
    }
    expect_replies({
        {"/poke?addr=100&val=12&x=%zz", 400, "the query has an invalid percent-encoding\n"},
        {"/hold?x=%zz", 400, "the query has an invalid percent-encoding\n"},
        {"/step?frames=3&x=%zz", 400, "the query has an invalid percent-encoding\n"},
        {"/break?at=3000&x=%zz", 400, "the query has an invalid percent-encoding\n"},
        {"/pickup?extend=9&x=%zz", 400, "the query has an invalid percent-encoding\n"},
        {"/menu?x=%zz", 400, "the query has an invalid percent-encoding\n"},
    });
    EXPECT_EQ(g_mem[0x100], 0x66);
    EXPECT_EQ(hw_joy_up(), 1) << "the held buttons stay held";
    pc_control_frame();
    EXPECT_EQ(pc_control_paused(), 0) << "no step was started";
    EXPECT_TRUE(tolvercast::debug::Debugger::instance()->addresses().empty());
    expect_replies({
        {"/menu?show=1", 200, "{\"menu\":0,\"view\":{\"open\":false}}\n"},
        {"/pickup", 200, "{\"interact_extend\":4}\n"},
    });
}

// The reach of /pickup is an int: the largest one is taken as it is (the placement arithmetic
// holds it), one past it is refused.
TEST_F(ControlRoutes, PickupReachesUpToTheLargestInt) {
    expect_replies({
        {"/pickup?extend=2147483647", 200, "{\"interact_extend\":2147483647}\n"},
        {"/pickup?extend=2147483648", 400, "extend does not fit\n"},
        {"/pickup?extend=-2147483649", 400, "extend does not fit\n"},
        {"/pickup", 200, "{\"interact_extend\":2147483647}\n"},
        {"/pickup?extend=0", 200, "{\"interact_extend\":0}\n"},
    });
}

TEST(ControlQueries, WholeNumbersAndRefererOrigins) {
    using tolvercast::control::number_whole;
    using tolvercast::control::referer_origin;
    const struct {
        const char* text;
        bool hex;
        bool decimal;
    } numbers[] = {
        {"10", true, true},  {"0x1F", true, false}, {" 7", true, true},   {"-3", true, true},    {"", false, false},
        {" ", false, false}, {"12x", false, false}, {"1F", true, false},  {"0x", false, false},  {"1 ", false, false},
        {"+", false, false}, {"1e3", true, false},  {"abc", true, false}, {"xyz", false, false},
    };
    for (const auto& n : numbers) {
        EXPECT_EQ(number_whole(n.text, 16), n.hex) << "'" << n.text << "'";
        EXPECT_EQ(number_whole(n.text, 10), n.decimal) << "'" << n.text << "'";
    }
    EXPECT_EQ(referer_origin("http://127.0.0.1:80/a?b#c"), "http://127.0.0.1:80");
    EXPECT_EQ(referer_origin("http://h:1?q"), "http://h:1");
    EXPECT_EQ(referer_origin("http://h:1#f"), "http://h:1");
    EXPECT_EQ(referer_origin("http://h:1"), "http://h:1");
    EXPECT_EQ(referer_origin("no scheme"), "");
}

TEST(ControlFormatting, JsonEscapesAndCutsAt4095) {
    EXPECT_EQ(tolvercast::control::json_escaped("a\"b\\c\n\x01"), "a\\\"b\\\\c\\u000A\\u0001");
    EXPECT_EQ(tolvercast::control::formatted("%s", std::string(5000, 'x').c_str()).size(), 4095u);
}

TEST(ControlQueries, NumbersThatDoNotFitAreTold) {
    EXPECT_TRUE(tolvercast::control::hex_fits("FFFFFFFF"));
    EXPECT_TRUE(tolvercast::control::hex_fits(""));
    EXPECT_TRUE(tolvercast::control::hex_fits("zz"));
    EXPECT_FALSE(tolvercast::control::hex_fits("100000000"));
    EXPECT_FALSE(tolvercast::control::hex_fits(" -1"));
    EXPECT_TRUE(tolvercast::control::number_fits("-2147483648"));
    EXPECT_FALSE(tolvercast::control::number_fits("2147483648"));
}

}  // namespace
