// The wait idioms: decoding, the scan and its registrations, and assembled callers whose JSR
// reaches an idiom and resumes where the loop would have ended, with guest time advanced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/game_log.h"
#include "images/disk_boot.h"
#include "images/overlay_sets.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/beam.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "machine/tests/support/machine_register_hooks.h"
#include "native/wait_idioms.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt_host.h"
#include "runtime/runtime.h"
#include "testing/child_process.h"
#include "wait_idiom_layout.h"

namespace {

// The fire latch the machine's CIA and the fire wait read, and what the player does with the
// button at the next vertical blank the waits hand over.
uint8_t s_fire = 0;
uint8_t s_fire_at_vblank = 0;
int s_vblanks = 0;
int s_game_thread = 1;  // 0: the guest runs on the main thread (an interrupt handler)

int player_at_vblank(void) {
    ++s_vblanks;
    s_fire = s_fire_at_vblank;
    return 1;
}

using namespace idiom_guest;

constexpr uint32_t kStackTop = 0x8000;
constexpr uint32_t kAt = 0x20000;

class WaitIdiomsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&g_state, 0, sizeof g_state);
        s_fire = 0;
        s_fire_at_vblank = 0;
        s_vblanks = 0;
        s_game_thread = 1;
        HwHostHooks machine{};
        machine.on_game_thread = [] { return s_game_thread; };
        machine.game_frame_num = [] { return static_cast<uint32_t>(rt_get_guest_cycles() / kHwFrameCycles); };
        machine.input_latches = [](HwInputLatches* out) {
            *out = {};
            out->fire = s_fire;
        };
        hw_set_host_hooks(&machine);
        g_hw_vblank_yield = player_at_vblank;
        attach_machine_registers();
        tolvercast_log_set_level(TOLVERCAST_LOG_TRACE);
        start_runtime();
    }
    void TearDown() override {
        rt_fini();
        rt_set_host_hooks(nullptr);
        hw_set_host_hooks(nullptr);
        g_hw_vblank_yield = nullptr;
        pc_wait_idioms_forget_scans();
        tolvercast_log_set_level(TOLVERCAST_LOG_INFO);
    }

    // A new runtime has no registrations, so the scans are forgotten with the old one.
    void start_runtime() {
        rt_fini();
        pc_wait_idioms_forget_scans();
        ASSERT_EQ(rt_init(), 0);
        std::ifstream in(WAIT_IDIOM_PROGRAMS, std::ios::binary);
        const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(program.empty()) << WAIT_IDIOM_PROGRAMS;
        std::copy(program.begin(), program.end(), g_mem + kOrigin);
        rt_register_native(0xF, kHostExit, [](rt_context* c) { rt_exit_to_host(c); });
        rt_context_bind(&ctx);
    }

    static void put_words(uint32_t at, const std::vector<uint16_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) guest_put16(g_mem + at + 2 * i, words[i]);
    }

    // Addresses and masks of the wait overrides registered so far, in order.
    static std::vector<std::pair<uint32_t, uint32_t>> registered() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Registration& r : g_runtime->registrations)
            if (r.function == native_wait_idiom) out.emplace_back(r.address, r.image_mask);
        return out;
    }

    static std::string scan(uint32_t mask, uint32_t first, uint32_t end) {
        static char buffer[4096];
        std::memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(tolvercast_log_capture_begin(buffer, sizeof buffer), 1);
        pc_register_wait_idioms(mask, first, end);
        tolvercast_log_capture_end();
        return buffer;
    }

    TolvercastImageIdentity id() const { return {ctx.image_kind, ctx.image_generation}; }

    // caller: JSR (A0) with A6 = $DFF000, returning to the host exit.
    std::string call_through_caller(uint32_t entry) {
        static char buffer[8192];
        std::memset(buffer, 0, sizeof buffer);
        rt_context_bind(&ctx);
        ctx.a[0] = entry;
        ctx.a[6] = 0xDFF000;
        ctx.a[7] = kStackTop - 4;
        ctx.d[0] = 0;
        ctx.d[7] = 0;
        guest_put32(g_mem + kStackTop - 4, kHostExit);
        EXPECT_EQ(tolvercast_log_capture_begin(buffer, sizeof buffer), 1);
        rt_call(&ctx, id(), kCaller);
        tolvercast_log_capture_end();
        return buffer;
    }

    rt_context ctx{};
};

TEST_F(WaitIdiomsTest, ScanRegistersEachShapeAndNoNearMiss) {
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
        std::vector<uint32_t> registered_at;  // offsets from the start of the code
        const char* counts;
    };
    const Case cases[] = {
        {"frame wait",
         {0x082E, 0, 5, 0x67F8, 0x082E, 0, 3, 0x66F8},
         {0, 8},
         "1 frame waits, 0 scanlines, 1 beam halves, 0 blitter waits, 0 fire waits"},
        {"beam below", {0x082E, 0, 3, 0x67F8}, {0}, "0 frame waits, 0 scanlines, 1 beam halves"},
        {"beam above", {0x082E, 0, 5, 0x66F8}, {0}, "0 frame waits, 0 scanlines, 1 beam halves"},
        {"BEQ half then a second BEQ",
         {0x082E, 0, 5, 0x67F8, 0x082E, 0, 5, 0x67F8},
         {0, 8},
         "0 frame waits, 0 scanlines, 2 beam halves"},
        {"scanline", {0x0C2E, 0x003B, 6, 0x66F8}, {0}, "0 frame waits, 1 scanlines, 0 beam halves"},
        {"blitter", {0x082E, 6, 2, 0x66F8}, {0}, "0 beam halves, 1 blitter waits, 0 fire waits"},
        {"blitter short", {0x0816, 6, 0x66FA}, {0}, "0 beam halves, 1 blitter waits, 0 fire waits"},
        {"fire pressed", {0x4A39, 0x00BF, 0xE001, 0x6BF8}, {0}, "0 blitter waits, 1 fire waits"},
        {"fire released", {0x4A39, 0x00BF, 0xE001, 0x6AF8}, {0}, "0 blitter waits, 1 fire waits"},
        // Near misses.
        {"scanline with BEQ", {0x0C2E, 0x003B, 6, 0x67F8}, {}, "0 scanlines"},
        {"scanline on 4(A6)", {0x0C2E, 0x003B, 4, 0x66F8}, {}, "0 scanlines"},
        {"scanline with a word immediate", {0x0C2E, 0x013B, 6, 0x66F8}, {}, "0 scanlines"},
        {"beam test of byte 4", {0x082E, 0, 4, 0x67F8}, {}, "0 beam halves"},
        {"beam test of bit 1", {0x082E, 1, 5, 0x67F8}, {}, "0 beam halves"},
        {"beam branch to another displacement", {0x082E, 0, 5, 0x67F6}, {}, "0 beam halves"},
        {"beam loop by BRA", {0x082E, 0, 5, 0x60F8}, {}, "0 beam halves"},
        {"beam loop by a word branch", {0x082E, 0, 5, 0x6700, 0xFFF6}, {}, "0 beam halves"},
        {"blitter with BEQ", {0x082E, 6, 2, 0x67F8}, {}, "0 blitter waits"},
        {"short blitter branching 8 back", {0x0816, 6, 0x66F8}, {}, "0 blitter waits"},
        {"fire with BNE", {0x4A39, 0x00BF, 0xE001, 0x66F8}, {}, "0 fire waits"},
        {"fire on $BFE000", {0x4A39, 0x00BF, 0xE000, 0x6BF8}, {}, "0 fire waits"},
        {"fire branch to another displacement", {0x4A39, 0x00BF, 0xE001, 0x6BFA}, {}, "0 fire waits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_runtime();
        put_words(kAt, c.words);
        const std::string log = scan(2, kAt, kAt + 0x20);
        std::vector<std::pair<uint32_t, uint32_t>> expected;
        for (uint32_t offset : c.registered_at) expected.emplace_back(kAt + offset, 2);
        EXPECT_EQ(registered(), expected);
        EXPECT_NE(log.find("[waits] image mask 2, $020000-$020020: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.counts), std::string::npos) << log;
    }
}

TEST_F(WaitIdiomsTest, DecodeGivesKindResumeAndOperand) {
    struct Case {
        std::vector<uint16_t> words;
        WaitIdiomKind kind;
        uint32_t resume;  // from the start of the code
        uint8_t line;
        uint8_t pressed;
    };
    const Case cases[] = {
        {{0x082E, 0, 5, 0x67F8, 0x082E, 0, 5, 0x66F8}, kWaitFrame, 16, 0, 0},
        {{0x082E, 0, 5, 0x67F8, 0x4E71}, kWaitBeamBelow, 8, 0, 0},
        {{0x082E, 0, 3, 0x66F8}, kWaitBeamAbove, 8, 0, 0},
        {{0x0C2E, 0x003B, 6, 0x66F8}, kWaitScanline, 8, 0x3B, 0},
        {{0x0C2E, 0x00FF, 6, 0x66F8}, kWaitScanline, 8, 0xFF, 0},
        {{0x082E, 6, 2, 0x66F8}, kWaitBlitter, 8, 0, 0},
        {{0x0816, 6, 0x66FA}, kWaitBlitter, 6, 0, 0},
        {{0x4A39, 0x00BF, 0xE001, 0x6BF8}, kWaitFire, 0, 0, 1},
        {{0x4A39, 0x00BF, 0xE001, 0x6AF8}, kWaitFire, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::memset(g_mem + kAt, 0, 32);
        put_words(kAt, c.words);
        const WaitIdiom idiom = wait_idiom_at(g_mem, kRtGuestRamSize, kAt);
        EXPECT_EQ(idiom.kind, c.kind) << c.words[0];
        EXPECT_EQ(idiom.resume, kAt + c.resume) << c.words[0];
        EXPECT_EQ(idiom.line, c.line);
        EXPECT_EQ(idiom.pressed, c.pressed);
    }
    EXPECT_EQ(wait_idiom_at(g_mem, kRtGuestRamSize, kAt + 1).kind, kWaitNone) << "odd addresses hold no code";
    EXPECT_EQ(wait_idiom_at(nullptr, kRtGuestRamSize, kAt).kind, kWaitNone);
}

// Idioms in the last 16 bytes of memory: only what fits is read or matched.
TEST_F(WaitIdiomsTest, IdiomsAtTheEndOfMemory) {
    constexpr uint32_t kTop = kRtGuestRamSize;
    put_words(kTop - 16, {0x082E, 0, 5, 0x67F8, 0x082E, 0, 5, 0x66F8});  // frame wait in the last 16 bytes
    EXPECT_EQ(wait_idiom_at(g_mem, kTop, kTop - 16).kind, kWaitFrame);
    for (uint32_t x = kTop - 14; x < kTop; x += 2) (void)wait_idiom_at(g_mem, kTop, x);
    const std::string whole = scan(1, kTop - 0x100, kTop);
    EXPECT_NE(whole.find("1 frame waits, 0 scanlines, 1 beam halves"), std::string::npos) << whole;
    const std::vector<std::pair<uint32_t, uint32_t>> both_halves = {{kTop - 16, 1}, {kTop - 8, 1}};
    EXPECT_EQ(registered(), both_halves);

    start_runtime();
    put_words(kTop - 14, {0x082E, 0, 5, 0x67F8, 0x082E, 0});  // first half; the second does not fit
    put_words(kTop - 6, {0x0816, 6, 0x66FA});                 // short blitter wait in the last 6 bytes
    EXPECT_EQ(wait_idiom_at(g_mem, kTop, kTop - 14).kind, kWaitBeamBelow);
    const std::string log = scan(1, kTop - 0x100, kTop);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{kTop - 14, 1}, {kTop - 6, 1}};
    EXPECT_EQ(registered(), expected);
    EXPECT_NE(log.find("0 frame waits, 0 scanlines, 1 beam halves, 1 blitter waits"), std::string::npos) << log;

    // An 8-byte idiom cut by the end of the scanned range is not registered.
    start_runtime();
    put_words(kAt, {0x082E, 6, 2, 0x66F8});
    scan(1, kAt, kAt + 6);
    EXPECT_TRUE(registered().empty());
}

TEST_F(WaitIdiomsTest, EachMaskBitIsScannedOnce) {
    put_words(kAt, {0x082E, 6, 2, 0x66F8});
    EXPECT_NE(scan(2, kAt, kAt + 0x10).find("1 blitter waits"), std::string::npos);
    EXPECT_EQ(scan(2, kAt, kAt + 0x10), "") << "mask 2 again does nothing";
    EXPECT_NE(scan(6, kAt, kAt + 0x10).find("image mask 6"), std::string::npos) << "bit 4 is new";
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{kAt, 2}, {kAt, 6}};
    EXPECT_EQ(registered(), expected);
    EXPECT_EQ(scan(4, kAt, kAt + 0x10), "");

    start_runtime();
    EXPECT_EQ(scan(1, 0, kRtGuestRamSize + 2), "") << "end past memory";
    EXPECT_EQ(scan(1, kAt, kAt), "") << "empty range";
    EXPECT_NE(scan(1, 0, kRtGuestRamSize).find("[waits] image mask 1, $000000-$800000"), std::string::npos)
        << "the range checks did not use up the bit";
}

// An assembled caller's JSR reaches the idiom; the override waits and the guest goes on where
// the loop would have ended, with guest time at the wait's target.
TEST_F(WaitIdiomsTest, CallerResumesAfterTheWait) {
    struct Case {
        const char* name;
        uint32_t entry;
        uint64_t start;          // guest cycles before the call
        uint32_t d0;             // set by the instruction at the resume address
        uint64_t until;          // guest time the wait reaches (the instructions around it add a little)
        uint8_t fire;            // the fire button before the call, and ...
        uint8_t fire_at_vblank;  // ... from the first vertical blank on
        int vblanks;             // vertical blanks handed over
    };
    const uint64_t F = kHwFrameCycles;
    const Case cases[] = {
        {"frame wait", kFrameWait, 1000, 1, F, 0, 0, 1},
        {"frame wait's second half", kFrameWait + 8, 120000, 1, F, 0, 0, 1},
        {"beam below", kBeamBelow, 1000, 2, kHwLine256Cycle, 0, 0, 0},
        {"beam above, already above", kBeamAbove, 1000, 3, 1000, 0, 0, 0},
        {"beam above", kBeamAbove, 120000, 3, F, 0, 0, 1},
        {"scanline ahead", kScanline, 1000, 4, 0x3B * kHwLineCycles, 0, 0, 0},
        {"scanline passed", kScanline, 30000, 4, F + 0x3B * kHwLineCycles, 0, 0, 1},
        {"blitter", kBlitter, 1000, 5, 1000, 0, 0, 0},
        {"blitter short", kBlitterShort, 1000, 6, 1000, 0, 0, 0},
        {"fire pressed at the next frame", kFirePressed, 1000, 7, F, 0, 1, 1},
        {"fire already pressed", kFirePressed, 1000, 7, 1000, 1, 1, 0},
        {"fire released at the next frame", kFireReleased, 1000, 8, F, 1, 0, 1},
        {"fire already released", kFireReleased, 1000, 8, 1000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_runtime();
        s_fire = c.fire;
        s_fire_at_vblank = c.fire_at_vblank;
        scan(1, kOrigin, kEnd);
        rt_add_guest_cycles(c.start);
        s_vblanks = 0;
        const std::string log = call_through_caller(c.entry);
        EXPECT_EQ(ctx.d[0], c.d0) << log;
        EXPECT_EQ(ctx.d[7], 1u) << "the caller's JSR returned";
        EXPECT_GE(rt_get_guest_cycles(), c.until);
        EXPECT_LT(rt_get_guest_cycles(), c.until + 400) << "no busy loop ran";
        EXPECT_EQ(s_vblanks, c.vblanks);
        EXPECT_EQ(log.find("unterminated"), std::string::npos) << log;
    }
}

// Off the game thread nothing moves the button while the guest runs: a fire wait that is not
// already satisfied goes on after the loop (one refused hook call) instead of polling for ever.
TEST_F(WaitIdiomsTest, FireWaitsOffTheGameThreadGoOnAfterTheLoop) {
    struct Case {
        const char* name;
        uint32_t entry;
        uint8_t fire;
        uint32_t d0;  // set by the instruction at the resume address
        int vblanks;
    };
    const Case cases[] = {
        {"pressed wait, button up", kFirePressed, 0, 7, 1},
        {"pressed wait, button down", kFirePressed, 1, 7, 0},
        {"released wait, button down", kFireReleased, 1, 8, 1},
        {"released wait, button up", kFireReleased, 0, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_runtime();
        s_game_thread = 0;
        s_fire = s_fire_at_vblank = c.fire;
        scan(1, kOrigin, kEnd);
        rt_add_guest_cycles(1000);
        s_vblanks = 0;
        const std::string log = call_through_caller(c.entry);
        EXPECT_EQ(ctx.d[0], c.d0) << log;
        EXPECT_EQ(ctx.d[7], 1u) << "the caller's JSR returned";
        EXPECT_LT(rt_get_guest_cycles(), 1400u) << "no busy loop ran";
        EXPECT_EQ(s_vblanks, c.vblanks);
        EXPECT_EQ(log.find("unterminated"), std::string::npos) << log;
    }
}

TEST_F(WaitIdiomsTest, OverrideLogsTheWait) {
    scan(1, kOrigin, kEnd);
    rt_add_guest_cycles(1000);
    std::string log = call_through_caller(kFrameWait);
    EXPECT_NE(log.find("$001040 kind=1 frame=0->1 resume=$001050"), std::string::npos) << log;

    s_fire_at_vblank = 1;  // pressed at the next frame
    log = call_through_caller(kFirePressed);
    EXPECT_NE(log.find("$001100 kind=6 frame=1->2 resume=$001100 (guest poll resumes)"), std::string::npos) << log;
}

TEST_F(WaitIdiomsTest, ReplacedCodeLeavesThePcWhereItIs) {
    scan(1, kOrigin, kEnd);
    put_words(kBlitter, {0x4E71, 0x4E71, 0x4E71, 0x4E71});  // the loop was overwritten after the scan
    const std::string log = call_through_caller(kBlitter);
    EXPECT_NE(log.find("native override $0010C0 returned without completing its guest boundary"), std::string::npos)
        << log;
    EXPECT_EQ(rt_get_pc(), kBlitter);
    EXPECT_EQ(ctx.d[7], 0u);
}

// While the game thread is parked in a wait, a state load (or anything else) may activate the
// image again: the wait then ends its guest call instead of going on under the identity it was
// entered with, and the new activation's waits work as before.
TEST_F(WaitIdiomsTest, ImageActivatedDuringTheWaitEndsTheGuestCall) {
    struct Case {
        const char* name;
        uint32_t entry;
        uint64_t start;  // guest cycles before the call: the wait passes a frame's end from there
        uint32_t d0;     // set by the instruction at the resume address
    };
    const Case cases[] = {
        {"frame wait", kFrameWait, 1000, 1},
        {"scanline passed", kScanline, 30000, 4},
        {"fire pressed", kFirePressed, 1000, 7},
    };
    static int s_hook_calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_runtime();
        scan(1, kOrigin, kEnd);
        rt_add_guest_cycles(c.start);
        s_hook_calls = 0;
        s_fire = 0;
        s_fire_at_vblank = 1;  // the fire wait ends at the first vertical blank
        g_hw_vblank_yield = [] {
            if (s_hook_calls++ == 0) rt_activate_image(nullptr, RT_IMAGE_BOOT);
            return player_at_vblank();
        };
        const uint64_t generation = g_runtime->executor.image().generation;
        std::string log;
        EXPECT_NO_THROW(log = call_through_caller(c.entry));
        EXPECT_EQ(s_hook_calls, 1);
        EXPECT_EQ(g_runtime->executor.image().generation, generation + 1);
        EXPECT_EQ(ctx.d[0], 0u) << "the guest did not go on after the loop";
        EXPECT_EQ(ctx.d[7], 0u) << "nor in its caller";
        char ended[96];
        std::snprintf(ended, sizeof ended, "entry=execute($%06X) reason=return-to-host pc=$%06X ", kCaller, c.entry);
        EXPECT_NE(log.find(ended), std::string::npos) << log;
        EXPECT_EQ(log.find("unterminated"), std::string::npos) << log;

        // The new activation's override waits and goes on after the loop.
        s_fire = 0;
        log = call_through_caller(c.entry);
        EXPECT_EQ(ctx.d[0], c.d0) << log;
        EXPECT_EQ(ctx.d[7], 1u) << log;
        g_hw_vblank_yield = player_at_vblank;
    }
}

// The synthetic disks' main and title code: the waits they contain are found.
TEST_F(WaitIdiomsTest, SyntheticTitleImageWaitsAreFound) {
    const test_support::TempDir folder;
    ASSERT_FALSE(folder.path().empty()) << "no temporary folder";
    ASSERT_EQ(open_synthetic_disks(folder.path()), 0);
    std::memset(g_mem, 0, kRtGuestRamSize);
    overlay_load_title();
    disk_boot_close();

    const std::string log = scan(2, 0, kRtGuestRamSize);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x300C, 2}, {0x3014, 2},                            // the main image's frame wait, left below $3330
        {0x3336, 2}, {0x333E, 2}, {0x334C, 2}, {0x3354, 2},  // the title's scanline, beam, blitter, fire
        {0x549A, 2}, {0x54A2, 2},                            // the poster's frame wait where nothing replaces it
    };
    EXPECT_EQ(registered(), expected);
    EXPECT_NE(log.find("2 frame waits, 1 scanlines, 3 beam halves, 1 blitter waits, 1 fire waits now native"),
              std::string::npos)
        << log;
}

}  // namespace
