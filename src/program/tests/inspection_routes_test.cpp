// The inspection replies: their texts from plain values (exact texts for the state and breakpoint
// objects, the framebuffer bodies' sizes and byte order), and the routes in process on a fresh
// runtime through the channel's route table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "control/control_server.h"
#include "control/input_script.h"
#include "control/inspection_text.h"
#include "frame/flow_asks.h"
#include "frame/frame_accounting.h"
#include "frame/frame_loop.h"
#include "host/presentation.h"
#include "machine/machine_state.h"
#include "runtime/rt.h"
#include "testing/fresh_runtime.h"

namespace tolvercast::control {
namespace {

// Every field gets a distinct value so each number can be traced to its place in the expected
// text, and the same value showing twice marks a derived member.
StateView sample_state() {
    StateView v;
    v.frames.presented_frames = 120;
    v.frames.game_frames = 123;
    v.frames.flow_last = 1001;
    v.frames.flow_max = 1002;
    v.frames.level3_last = 31;
    v.frames.level3_max = 32;
    v.frames.level6_last = 61;
    v.frames.level6_max = 62;
    v.frames.frame_cycles = 141648;
    v.frames.present_cycles = 7;
    v.frames.iteration_last = 141649;
    v.frames.iteration_max = 141650;
    v.frames.level3_calls = 33;
    v.frames.level6_calls = 66;
    v.frames.waits_reached = 4;
    v.frames.waits_refused = 5;
    v.frames.waits_parked = 6;
    v.frames.title_draws = 9;
    v.frames.running_owner = 3;
    v.pacing.frames_measured = 100;
    v.pacing.target_period_ns = 20000000;
    v.pacing.mean_interval_ns = 20000100;
    v.pacing.shortest_ns = 19000000;
    v.pacing.longest_ns = 21000000;
    v.pacing.frames_on_target = 98;
    v.pacing.resyncs = 2;
    v.beam_crossed = 130;
    v.beam_taken = 1;
    // Printed as three hex digits: 0x44 gives "044".
    v.blt_last_reg = 0x44;
    v.level = 7;
    // Only the low 24 bits are shown, as six hex digits, so 0xFF012345 gives "012345".
    v.cop1lc = 0xFF012345;
    // Mode 2 is gameplay, which sets "gameplay_active":1 and clears the other two flags.
    v.mode = 2;
    v.main_menu = 0;
    v.level_select = 1;
    v.start_level = 4;
    v.toast = 1;
    // Embedded quotes must come out escaped as \" inside the JSON string.
    v.toast_text = "STATE \"SAVED\"";
    // With script_paused at 0, the expected "paused":1 follows the open pause menu, not the script
    // hold.
    v.pause_menu = 1;
    v.saveable = 0;
    v.save_reason = "not \"now\"";
    v.script_paused = 0;
    v.freecam = 1;
    v.press_left = 2;
    // Larger than 32 bits, so the full 5000000000 checks that instructions are printed without
    // truncation.
    v.instructions = 5000000000ULL;
    v.guest_cycles = 17000000;
    v.blit_cycles = 12345;
    v.us_game = 800;
    v.us_render = 300;
    v.us_compose = 200;
    v.us_present = 100;
    v.fps = 50;
    v.dmacon = 0x83F0;
    v.intena = 0x6028;
    // Channels 0 to 3 get volumes 10 to 13 and periods 400 to 403, which appear in channel order
    // in the "audio" arrays.
    for (int i = 0; i < 4; ++i) {
        v.vol[i] = static_cast<uint16_t>(10 + i);
        v.per[i] = static_cast<uint16_t>(400 + i);
    }
    v.cycle_base = 16000000;
    v.cycles_elapsed = 1000000;
    v.present_calls = 121;
    v.present_reentrant = 0;
    return v;
}

// Exact match on the whole reply, which pins both member order and the derived fields. "frame" and
// "frames.presented" both come from presented_frames (120). beam_crossed (130) fills both
// "frames.beam" and "beam.crossed". The beam counts never set here ("declined", "off_flow",
// "by_flow" and the rest) come out as 0.
TEST(InspectionText, StateObjectInMemberOrder) {
    EXPECT_EQ(state_json(sample_state()),
              "{\"frame\":120,\"frames\":{\"presented\":120,\"game\":123,\"beam\":130},\"level\":7,"
              "\"cop1lc\":\"012345\",\"gameplay_active\":1,\"overlay_active\":0,\"credits_active\":0,"
              "\"ui\":{\"main_menu\":0,\"level_select\":1,\"start_level\":4,\"toast\":1,"
              "\"toast_text\":\"STATE \\\"SAVED\\\"\",\"pause_menu\":1},"
              "\"saveable\":0,\"save_reason\":\"not \\\"now\\\"\",\"paused\":1,\"script_paused\":0,\"freecam\":1,"
              "\"press_left\":2,\"instructions\":5000000000,\"guest_cycles\":17000000,\"blit_cycles\":12345,"
              "\"fps\":50,\"audio\":{\"dmacon\":\"83F0\",\"intena\":\"6028\",\"vol\":[10,11,12,13],"
              "\"per\":[400,401,402,403]},\"beam\":{\"crossed\":130,\"taken\":1,\"declined\":0,\"off_flow\":0,"
              "\"blt_reg\":\"044\",\"by_flow\":0,\"by_irq\":0,\"by_host\":0},\"cycles\":{\"flow\":1001,"
              "\"irq3\":31,\"irq6\":61,\"frame\":141648,\"base\":16000000,\"elapsed\":1000000,\"present\":7,"
              "\"iter\":141649,\"iter_max\":141650,\"flow_max\":1002,\"irq3_max\":32,\"irq6_max\":62},"
              "\"present\":{\"calls\":121,\"reentrant\":0},\"irq_calls\":{\"irq3\":33,\"irq6\":66},"
              "\"exec\":{\"on_game_thread\":0,\"owner\":3},\"yield\":{\"calls\":4,\"refused\":5,\"parks\":6},"
              "\"title_draws\":9,\"us\":{\"game\":800,\"render\":300,\"compose\":200,\"present\":100},"
              "\"pacing\":{\"frames\":100,\"target_ns\":20000000,\"mean_ns\":20000100,\"shortest_ns\":19000000,"
              "\"longest_ns\":21000000,\"on_target\":98,\"resyncs\":2}}\n");
}

// Each mode sets at most one of the three flags: 0 sets none, 1 sets overlay, 2 sets gameplay and
// 3 sets credits.
TEST(InspectionText, StateFlagsFollowTheMode) {
    const struct {
        uint32_t mode;
        const char* flags;
    } cases[] = {
        {0, "\"gameplay_active\":0,\"overlay_active\":0,\"credits_active\":0"},
        {1, "\"gameplay_active\":0,\"overlay_active\":1,\"credits_active\":0"},
        {2, "\"gameplay_active\":1,\"overlay_active\":0,\"credits_active\":0"},
        {3, "\"gameplay_active\":0,\"overlay_active\":0,\"credits_active\":1"},
    };
    for (const auto& c : cases) {
        StateView v;
        v.mode = c.mode;
        EXPECT_NE(state_json(v).find(c.flags), std::string::npos) << c.mode;
    }
    StateView held;
    held.script_paused = 1;
    // A script hold alone shows as "script_paused":1 while "paused" stays 0, because the two are
    // separate members.
    EXPECT_NE(state_json(held).find("\"paused\":0,\"script_paused\":1,"), std::string::npos);
    // An empty save_reason is still written as an empty JSON string rather than left out.
    EXPECT_NE(state_json(StateView{}).find("\"save_reason\":\"\","), std::string::npos);
}

// Addresses print as six uppercase hex digits in the order given, "stopped" is null when there is
// no stop, and the capacity is echoed from the argument.
TEST(InspectionText, BreakpointList) {
    const struct {
        std::vector<uint32_t> addresses;
        bool paused;
        std::optional<BreakStop> stop;
        const char* text;
    } cases[] = {
        {{}, false, std::nullopt, "{\"breakpoints\":[],\"capacity\":64,\"paused\":0,\"stopped\":null}\n"},
        {{0x3000},
         false,
         std::nullopt,
         "{\"breakpoints\":[\"003000\"],\"capacity\":64,\"paused\":0,\"stopped\":null}\n"},
        {{0x3000, 0x7FFFFE},
         true,
         BreakStop{0x3000, 0x3000, 42, 5949216},
         "{\"breakpoints\":[\"003000\",\"7FFFFE\"],\"capacity\":64,\"paused\":1,\"stopped\":{\"at\":\"003000\","
         "\"pc\":\"003000\",\"frame\":42,\"guest_cycles\":5949216}}\n"},
        // A cleared breakpoint's stop stays on view.
        {{},
         true,
         BreakStop{0x52A4, 0x52A4, 0, 0},
         "{\"breakpoints\":[],\"capacity\":64,\"paused\":1,\"stopped\":{\"at\":\"0052A4\",\"pc\":\"0052A4\","
         "\"frame\":0,\"guest_cycles\":0}}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(breaks_json(c.addresses, 64, c.paused, c.stop), c.text);
    std::vector<uint32_t> full;
    // Fills the list to the 64 capacity with 0x1000 + 2i, so the last two entries are 0x107C (i =
    // 62) and 0x107E (i = 63).
    for (uint32_t i = 0; i < 64; ++i) full.push_back(0x1000 + 2 * i);
    const std::string text = breaks_json(full, 64, false, std::nullopt);
    EXPECT_NE(text.find("[\"001000\",\"001002\","), std::string::npos);
    EXPECT_NE(text.find(",\"00107C\",\"00107E\"],\"capacity\":64,\"paused\":0,\"stopped\":null}\n"), std::string::npos);
}

// Sizes follow from width × 282 rows. At 352, there are 99264 pixels, giving 297792 PPM body bytes
// (3 each) and 397056 raw bytes (4 each). Width 0 yields a header-only PPM and an empty raw body.
TEST(InspectionText, FramebufferBodies) {
    const struct {
        int width;
        const char* header;
        size_t bin_bytes;
    } cases[] = {
        {352, "P6\n352 282\n255\n", 397056},
        {960, "P6\n960 282\n255\n", 1082880},
        {0, "P6\n0 282\n255\n", 0},
    };
    std::vector<uint32_t> pixels(960 * kFramebufferHeight);
    // The multiplicative scramble gives neighbouring pixels different bytes in every channel, so a
    // swapped channel order cannot pass by coincidence.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xA0000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    for (const auto& c : cases) {
        const std::string ppm = framebuffer_ppm(pixels.data(), c.width);
        const std::string header(c.header);
        ASSERT_EQ(ppm.compare(0, header.size(), header), 0) << c.width;
        const size_t count = static_cast<size_t>(c.width) * kFramebufferHeight;
        ASSERT_EQ(ppm.size(), header.size() + count * 3);
        const std::string bin = framebuffer_bin(pixels.data(), c.width);
        ASSERT_EQ(bin.size(), c.bin_bytes);
        // Checks the first, middle and last pixel. The break guards width 0, where count - 1 would
        // wrap around to a huge index.
        for (size_t i : {size_t{0}, count / 2, count - 1}) {
            if (count == 0) break;
            const uint32_t px = pixels[i];
            const auto byte = [](const std::string& s, size_t at) { return static_cast<unsigned char>(s[at]); };
            // PPM stores red, green and blue taken from bits 16–23, 8–15 and 0–7, and drops the
            // top byte.
            EXPECT_EQ(byte(ppm, header.size() + i * 3), (px >> 16) & 0xFF);
            EXPECT_EQ(byte(ppm, header.size() + i * 3 + 1), (px >> 8) & 0xFF);
            EXPECT_EQ(byte(ppm, header.size() + i * 3 + 2), px & 0xFF);
            // Little-endian words: blue, green, red, top byte.
            EXPECT_EQ(byte(bin, i * 4), px & 0xFF);
            EXPECT_EQ(byte(bin, i * 4 + 1), (px >> 8) & 0xFF);
            EXPECT_EQ(byte(bin, i * 4 + 2), (px >> 16) & 0xFF);
            EXPECT_EQ(byte(bin, i * 4 + 3), px >> 24);
        }
    }
    // 15 is the length of the "P6\n352 282\n255\n" header.
    EXPECT_EQ(framebuffer_ppm(pixels.data(), 352).size(), 15 + 297792u);
}

// Builds a bare GET request for the route table, with no headers or body.
Request get(std::string target) {
    Request request;
    request.method = "GET";
    request.target = std::move(target);
    return request;
}

// Each test starts on a fresh runtime with no breakpoints, no script hold or held buttons, and
// mode 0. TearDown resumes the script before shutting the runtime down, so a paused script does
// not outlast the test.
class InspectionRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_runtime();
        note_main_thread();
        rt_clear_breakpoints();
        InputScript::instance()->resume();
        InputScript::instance()->hold({});
        g_state.mode = 0;
    }
    void TearDown() override {
        InputScript::instance()->resume();
        rt_fini();
    }
};

// The cases share one fixture instance, so SetUp is called again for each one. Effects that
// survive SetUp, such as the pause menu, must come last.
TEST_F(InspectionRoutes, StateShowsTheMachineAndTheHolds) {
    const struct {
        const char* name;
        std::function<void()> setup;
        std::vector<const char*> members;
    } cases[] = {
        {"fresh",
         [] {},
         {"\"level\":0,\"cop1lc\":\"000000\",\"gameplay_active\":0,\"overlay_active\":0,\"credits_active\":0,",
          "\"paused\":0,\"script_paused\":0,", "\"press_left\":0,", "\"exec\":{\"on_game_thread\":0,",
          "\"beam\":{\"crossed\":", "\"declined\":0,\"off_flow\":0,"}},
        {"gameplay on level 5",
         [] {
             g_state.mode = 2;
             // The two bytes at 0x20 and 0x21 are what the state reports as the level, giving 5.
             g_mem[0x20] = 0x00;
             g_mem[0x21] = 0x05;
             // custom is indexed by register offset / 2 because each register is a 16-bit word, so
             // 0x12 and 0x3456 together read as "123456".
             g_state.custom[0x080 / 2] = 0x12;  // COP1LCH: the top byte is dropped
             g_state.custom[0x082 / 2] = 0x3456;
             // DMACON is shown as four hex digits, so 0x0203 appears as "0203".
             g_state.custom[0x096 / 2] = 0x0203;
             g_state.custom[0x0A8 / 2] = 64;   // AUD0VOL
             g_state.custom[0x0D6 / 2] = 428;  // AUD3PER
         },
         {"\"level\":5,\"cop1lc\":\"123456\",\"gameplay_active\":1,\"overlay_active\":0,\"credits_active\":0,",
          "\"dmacon\":\"0203\",", "\"vol\":[64,0,0,0],\"per\":[0,0,0,428]}"}},
        {"title", [] { g_state.mode = 1; }, {"\"gameplay_active\":0,\"overlay_active\":1,\"credits_active\":0,"}},
        {"held by the channel", [] { route(get("/pause")); }, {"\"paused\":0,\"script_paused\":1,"}},
        {"a press running",
         [] { route(get("/press?fire=1&frames=7")); },
         {"\"script_paused\":0,\"freecam\":0,\"press_left\":7,"}},
        // Last: the menu stays open for the rest of this process.
        {"pause menu open", [] { route(get("/menu")); }, {"\"pause_menu\":1},", "\"paused\":1,\"script_paused\":0,"}},
    };
    for (const auto& c : cases) {
        SetUp();
        c.setup();
        // The query string does not change which route answers.
        const Response reply = route(get("/state?x=1"));
        EXPECT_EQ(reply.status, 200) << c.name;
        EXPECT_EQ(reply.content_type, "application/json") << c.name;
        ASSERT_FALSE(reply.body.empty());
        // The body opens with "frame" and ends with the closing pacing object plus the outer
        // brace, and its only newline is the final one.
        EXPECT_EQ(reply.body.rfind("{\"frame\":", 0), 0u) << c.name;
        EXPECT_EQ(reply.body.substr(reply.body.size() - 3), "}}\n") << c.name;
        EXPECT_EQ(reply.body.find('\n'), reply.body.size() - 1) << c.name;
        for (const char* m : c.members) EXPECT_NE(reply.body.find(m), std::string::npos) << c.name << ": " << m;
    }
}

// The expected length works out as 16 registers, each written as "XXXXXXXX" plus a comma (11
// characters), minus the trailing comma in each of the two arrays: 2 × 8 × 11 − 2 = 174. The head
// and the array separators are added to that.
TEST_F(InspectionRoutes, CpuShowsTheRegisters) {
    uint32_t d[8];
    uint32_t a[8];
    uint32_t pc = 0;
    uint16_t sr = 0;
    rt_cpu_registers(d, a, &pc, &sr);
    char head[64];
    std::snprintf(head, sizeof head, "{\"pc\":\"%06X\",\"sr\":\"%04X\",\"d\":[", pc, sr);
    const Response reply = route(get("/cpu"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.rfind(head, 0), 0u) << reply.body;
    EXPECT_EQ(reply.body.size(), std::strlen(head) + 2 * 8 * 11 - 2 + std::strlen("],\"a\":[") + std::strlen("]}\n"))
        << reply.body;
}

// The test asserts the output width is 352 so the fixed sizes below hold. The fill sets an opaque
// top byte and varies the lower bytes per pixel.
TEST_F(InspectionRoutes, FramebufferAtTheOutputWidth) {
    const int width = hw_output_width();
    ASSERT_EQ(width, 352);
    uint32_t* out = hw_get_output_framebuffer();
    for (int i = 0; i < width * kFramebufferHeight; ++i) out[i] = 0xFF000000u | static_cast<uint32_t>(i * 7919);
    const struct {
        const char* target;
        const char* type;
        size_t size;
    } cases[] = {
        {"/fb.ppm", "image/x-portable-pixmap", 15 + 297792},
        {"/fb.bin", "application/octet-stream", 397056},
    };
    for (const auto& c : cases) {
        const Response reply = route(get(c.target));
        EXPECT_EQ(reply.status, 200) << c.target;
        EXPECT_EQ(reply.content_type, c.type) << c.target;
        EXPECT_EQ(reply.body.size(), c.size) << c.target;
    }
    const std::string ppm = route(get("/fb.ppm")).body;
    EXPECT_EQ(ppm.substr(0, 15), "P6\n352 282\n255\n");
    const std::string bin = route(get("/fb.bin")).body;
    // Samples the first, an inner and the last pixel. The raw body must hold each pixel word
    // unchanged, and the PPM must carry its red and blue bytes.
    for (int i : {0, 1000, width * kFramebufferHeight - 1}) {
        uint32_t word = 0;
        std::memcpy(&word, bin.data() + 4 * i, 4);
        EXPECT_EQ(word, out[i]);
        EXPECT_EQ(static_cast<unsigned char>(ppm[15 + 3 * i]), (out[i] >> 16) & 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(ppm[15 + 3 * i + 2]), out[i] & 0xFF);
    }
}

// Debugger::instance() is shared, so the last stop is forgotten at both ends to keep it out of
// other tests. Addresses are read as hex, 0 is accepted, a non-number is refused with 400, and the
// list keeps the order of setting.
TEST_F(InspectionRoutes, BreaksListTheBreakpointsAndKeepTheLastStop) {
    auto* debugger = tolvercast::debug::Debugger::instance();
    debugger->forget_last_stop();
    EXPECT_EQ(route(get("/breaks")).body, "{\"breakpoints\":[],\"capacity\":64,\"paused\":0,\"stopped\":null}\n");
    route(get("/break?at=3000"));
    route(get("/break?at=52A4"));
    EXPECT_EQ(route(get("/break?at=zz")).status, 400);  // no number: refused, nothing set
    route(get("/break?at=0"));
    EXPECT_EQ(route(get("/breaks")).body,
              "{\"breakpoints\":[\"003000\",\"0052A4\",\"000000\"],\"capacity\":64,\"paused\":0,\"stopped\":null}\n");
    // Read before reached() so the stop records this frame and cycle count, which the expected
    // text then embeds.
    const uint64_t cycles = rt_get_guest_cycles();
    const uint32_t frame = pc_presented_frame_num();
    debugger->reached(0x52A4, 0x52A4);
    // Clearing every breakpoint leaves the stop and the pause in place. /resume afterwards clears
    // only the pause.
    route(get("/break?clear=all"));
    char stopped[200];
    std::snprintf(stopped, sizeof stopped,
                  "{\"breakpoints\":[],\"capacity\":64,\"paused\":1,\"stopped\":{\"at\":\"0052A4\",\"pc\":\"0052A4\","
                  "\"frame\":%u,\"guest_cycles\":%llu}}\n",
                  frame, static_cast<unsigned long long>(cycles));
    EXPECT_EQ(route(get("/breaks")).body, stopped);
    route(get("/resume"));
    EXPECT_NE(route(get("/breaks")).body.find("\"paused\":0,\"stopped\":{\"at\":\"0052A4\""), std::string::npos);
    debugger->forget_last_stop();
}

// The page is served from memory (no file_path) as UTF-8 HTML.
TEST_F(InspectionRoutes, PageAtTheRoot) {
    const Response reply = route(get("/"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.reason, "OK");
    EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
    EXPECT_TRUE(reply.file_path.empty());
    EXPECT_EQ(reply.body.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(reply.body.find("<title>Tolvercast control</title>"), std::string::npos);
    EXPECT_EQ(reply.body.back(), '\n');
    // Requests the page sends, each answered by the table.
    for (const char* target : {"'/state'", "'/cpu'", "'/fb.bin?", "\"/hold?\"", "\"/hold?u=1\"",
                               "\"/press?frames=3&hop=1\"", "'/press?frames=3&fire=1'", "\"/pause\"", "\"/resume\"",
                               "\"/step?frames=25\"", "\"/save\"", "\"/load\"", "\"/complete\"", "\"/gameover\""}) {
        EXPECT_NE(reply.body.find(target), std::string::npos) << target;
        // Drops the leading quote and any trailing one, so "'/fb.bin?" is routed as "/fb.bin?".
        std::string path(target + 1);
        if (path.back() == '"' || path.back() == '\'') path.pop_back();
        // What is asked of the game is answered for what will happen: this machine is in no gameplay and has
        // no savestate.
        const bool asks_the_game = path == "/save" || path == "/load" || path == "/complete" || path == "/gameover";
        EXPECT_EQ(route(get(path)).status, asks_the_game ? 409 : 200) << path;
        // Forgets any ask the last route queued so it cannot affect the next request.
        pc_flow_asks_forget();
    }
}

}  // namespace
}  // namespace tolvercast::control
