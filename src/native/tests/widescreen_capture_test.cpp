// The widescreen capture, run as the game reaches its hooks: an assembled caller JSRs to a hooked
// gameplay address on a fresh runtime with the real override table registered, and the test
// reads the records, the renderer's accessors, where the guest went on and whether the game's
// own instruction ran (every hooked instruction of the fixture adds 1 to D7).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "machine/tests/support/machine_fixture.h"
#include "native/native_hooks.h"
#include "native/override_table.h"
#include "native/profile.h"
#include "native/tests/support/capture_stand_ins.h"
#include "native/tests/support/guest_log_and_memory.h"
#include "native/widescreen_capture.h"
#include "native/widescreen_capture_hooks.h"
#include "runtime/guest_bytes.h"
#include "runtime/runtime.h"

namespace {

// Addresses in guest/capture_programs.s (linked at $578000).
constexpr uint32_t kProgram = 0x578000;
constexpr uint32_t kHostExit = 0x578000;
constexpr uint32_t kCaller = 0x578010;
constexpr uint32_t kLevelLoad = 0x59DC02;
constexpr uint32_t kStackTop = 0xF0000;
// At a hook the caller's JSR has pushed its return address: A7 + 8 and A7 + 12 lie here.
constexpr uint32_t kHookA7 = kStackTop - 8;

// Tags the places the object walk goes on to leave in D6.
constexpr uint32_t kDraw = 1;
constexpr uint32_t kSkip = 2;
constexpr uint32_t kDrawB = 3;
constexpr uint32_t kSkipB = 4;
constexpr uint32_t kWalkEnd = 5;
constexpr uint32_t kPatch = 6;

constexpr uint32_t kCamera = 0x57FDBA;

using native_test::collect;
using native_test::g_log;
using native_test::put16;
using native_test::put32;
uint16_t get16(uint32_t at) { return guest_get16(g_mem + at); }
uint32_t get32(uint32_t at) { return guest_get32(g_mem + at); }

// Empties every capture table and the banner, as at process start.
void reset_capture() {
    g_wsobj_n = g_wsobj_done_n = g_wsobj_commit_n = 0;
    g_wschar_n = g_wschar_done_n = g_wsbuild_n = g_wsbuild_done_n = 0;
    g_wsrope_n = g_wswater_n = 0;
    g_wsplayer_done = {};
    g_banner_active = g_banner_fresh = g_banner_ttl = 0;
    g_tel_active = g_txt_active = 0;
    g_diag_objwalk = g_diag_objdraw = g_diag_char = 0;
}

class CaptureTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        FakeHost::install();
        CaptureStandIns::reset();
        reset_capture();
        pc_profile_forget();
        pc_config_load();
        tolvercast_log_configure(TOLVERCAST_LOG_TRACE, collect, nullptr);
        g_log.clear();

        std::ifstream in(CAPTURE_PROGRAMS, std::ios::binary);
        const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(program.empty()) << CAPTURE_PROGRAMS;
        std::copy(program.begin(), program.end(), g_mem + kProgram);
        pc_register_overrides();
        rt_register_native(0xF, kHostExit, [](rt_context* c) { rt_exit_to_host(c); });
        rt_activate_image(&ctx, RT_IMAGE_GAMEPLAY);
    }
    void TearDown() override {
        pc_profile_forget();
        tolvercast_log_configure(TOLVERCAST_LOG_INFO, nullptr, nullptr);
        hw_set_host_hooks(nullptr);
        pc_set_native_hooks(nullptr);
        MachineTest::TearDown();
    }
    TolvercastImageIdentity id() const { return {ctx.image_kind, ctx.image_generation}; }

    // JSRs to `target` with the registers the test has set in ctx; D6 and D7 start at 0.
    void call(uint32_t target) {
        ctx.a[3] = target;
        ctx.a[7] = kStackTop - 4;
        ctx.d[6] = 0;
        ctx.d[7] = 0;
        put32(kStackTop - 4, kHostExit);
        rt_call(&ctx, id(), kCaller);
        rt_context_bind(&ctx);
    }
    bool logged(const std::string& line) const { return g_log.find(line) != std::string::npos; }

    rt_context ctx{};
};

// ---- Objects ---------------------------------------------------------------------------------------

// An object as the draw hook sees it: its record at A1, the frame offset in D5, the stack's
// pointer to its settle state at A7 + 8 and its key at A7 + 12.
struct Obj {
    int16_t x = 0;
    int16_t y = 0;
    uint16_t width = 1;
    uint16_t height = 8;
    int16_t frame_offset = 0;
    uint32_t key = 0x4B45;
    bool settled = false;
};

constexpr uint32_t kObjA1 = 0x300040;
constexpr uint32_t kFrameBase = 0x120000;
constexpr uint32_t kSettlePointer = 0x301000;  // the long at A7 + 8 points here
constexpr uint32_t kSettle = 0x301100;         // and the long there is the settle state

class ObjectTest : public CaptureTest {
protected:
    void draw(const Obj& o) {
        put16(kObjA1 - 12, static_cast<uint16_t>(o.height << 6 | o.width));
        put32(kObjA1 - 10, kFrameBase);
        put32(kObjA1 - 16, 0x00280028);
        put32(kHookA7 + 8, kSettlePointer);
        put32(kHookA7 + 12, o.key);
        put32(kSettlePointer, kSettle);
        ctx.d[0] = 0xABCD0000u | static_cast<uint16_t>(o.x);
        ctx.d[1] = 0x12340000u | static_cast<uint16_t>(o.y);
        ctx.d[5] = 0xFFFF0000u | static_cast<uint16_t>(o.frame_offset);
        put32(kSettle, o.settled ? ctx.d[5] : ctx.d[5] + 1);
        put16(kSettle + 4, 1);
        ctx.a[1] = kObjA1;
        call(kWsObjdrawAddress);
    }
};

TEST_F(ObjectTest, RecordIsTakenFromTheRegistersAndMemoryAndTheGameStillDraws) {
    put16(kCamera, static_cast<uint16_t>(-40));
    draw({.x = -20, .y = -3, .width = 5, .height = 21, .frame_offset = -0x40});
    EXPECT_EQ(ctx.d[7], 1u) << "the game's own instruction ran";
    ASSERT_EQ(g_wsobj_n, 1);
    const wsobj_record& r = g_wsobj[0];
    EXPECT_EQ(r.x, -20);
    EXPECT_EQ(r.y, -3);
    EXPECT_EQ(r.width_words, 5);
    EXPECT_EQ(r.height, 21);
    EXPECT_EQ(r.frame_base, kFrameBase);
    EXPECT_EQ(r.frame_offset, -0x40);
    EXPECT_EQ(r.source, kFrameBase - 0x40);
    EXPECT_EQ(r.modulo, 0x00280028u);
    EXPECT_EQ(r.record_address, kObjA1);
    EXPECT_EQ(g_diag_objdraw, 1u);
    EXPECT_TRUE(logged("trace widescreen-object: x=-20 y=-3 (screenX=20) w=5 h=21 src=11FFC0 mod=00280028")) << g_log;

    // The renderer sees it only once promoted.
    EXPECT_EQ(native_wsobj_count(), 0);
    native_ws_promote();
    ASSERT_EQ(native_wsobj_count(), 1);
    int32_t x = 0, y = 0, w = 0, h = 0, offset = 0;
    uint32_t source = 0, modulo = 0, address = 0, base = 0;
    EXPECT_EQ(native_wsobj_get(0, &x, &y, &w, &h, &source, &modulo), 1);
    EXPECT_EQ(native_wsobj_getraw(0, &address, &base, &offset), 1);
    EXPECT_EQ(std::vector<int64_t>({x, y, w, h, source, modulo, address, base, offset}),
              std::vector<int64_t>({-20, -3, 5, 21, kFrameBase - 0x40, 0x00280028, kObjA1, kFrameBase, -0x40}));
}

TEST_F(ObjectTest, ObjectsAreClassedAgainstTheStandardViewAndCachedByKey) {
    // Each row draws a settled object once with frame offset 1 (cache empty before it), then again
    // with frame offset 2: wholly inside, the second draw shows the first record; straddling,
    // it shows the current one; wholly outside, nothing is cached.
    struct Case {
        int16_t camera;
        int16_t x;
        uint16_t width;
        int cached;             // cache entries after the first draw
        int16_t second_offset;  // the frame offset the second draw records
    };
    const Case cases[] = {
        {1000, 984, 1, 0, 2},   // camera x - 16, one word: wholly outside
        {1000, 984, 2, 1, 2},   // two words: straddles the left edge
        {1000, 1000, 1, 1, 1},  // at the left edge: inside
        {1000, 1336, 1, 1, 1},  // last word inside the right edge
        {1000, 1336, 2, 1, 2},  // straddles the right edge
        {1000, 1352, 1, 0, 2},  // right of the view
        {0, 336, 1, 1, 1},      // the same at camera 0
        {0, 352, 3, 0, 2},      //
        {-32, -48, 1, 0, 2},    // negative camera x
        {-32, -48, 2, 1, 2},    //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "camera " << c.camera << " x " << c.x << " w " << c.width);
        reset_capture();
        put16(kCamera, static_cast<uint16_t>(c.camera));
        draw({.x = c.x, .width = c.width, .frame_offset = 1, .settled = true});
        EXPECT_EQ(g_wsobj_commit_n, c.cached);
        draw({.x = c.x, .width = c.width, .frame_offset = 2, .settled = true});
        ASSERT_EQ(g_wsobj_n, 2);
        EXPECT_EQ(g_wsobj[0].frame_offset, 1);
        EXPECT_EQ(g_wsobj[1].frame_offset, c.second_offset);
        EXPECT_EQ(ctx.d[7], 1u);
    }
}

TEST_F(ObjectTest, SettledObjectKeepsItsCachedRecordUntilItMovesUnsettlesOrALevelLoads) {
    put16(kCamera, 1000);
    const uint32_t key = 0x00051234;
    auto offset_drawn = [&](Obj o) {
        o.key = key;
        draw(o);
        return g_wsobj[g_wsobj_n - 1].frame_offset;
    };
    EXPECT_EQ(offset_drawn({.x = 1100, .frame_offset = 10, .settled = true}), 10);
    EXPECT_EQ(offset_drawn({.x = 1100, .frame_offset = 11, .settled = true}), 10) << "frame changed, cache kept";
    EXPECT_EQ(offset_drawn({.x = 1100, .frame_offset = 12, .settled = false}), 12) << "unsettled: cache rewritten";
    EXPECT_EQ(offset_drawn({.x = 1100, .frame_offset = 13, .settled = true}), 12);
    EXPECT_EQ(offset_drawn({.x = 990, .width = 2, .frame_offset = 14, .settled = true}), 14) << "straddles";
    EXPECT_EQ(offset_drawn({.x = 1100, .frame_offset = 15, .settled = true}), 14);
    EXPECT_EQ(g_wsobj_commit_n, 1);

    // The level load through the override table empties the cache and writes the level-end text.
    put32(0x578918, 0);
    call(kLevelLoad);
    EXPECT_EQ(ctx.d[7], 1u) << "the game's level load ran";
    EXPECT_EQ(g_wsobj_commit_n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_mem + 0x578918)), "LEVEL COMPLETE");
    EXPECT_EQ(offset_drawn({.x = 1100, .frame_offset = 16, .settled = true}), 16);

    // A savestate load calls the reset directly.
    native_wsobj_commit_reset();
    EXPECT_EQ(offset_drawn({.x = 1100, .frame_offset = 17, .settled = true}), 17);
}

TEST_F(ObjectTest, CachesAtMost256KeysAndRecordsAt256ObjectsAWalk) {
    put16(kCamera, 0);
    for (int i = 0; i < 257; ++i) draw({.x = 100, .frame_offset = static_cast<int16_t>(i), .key = 1000u + i});
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_EQ(g_diag_objdraw, 257u);
    ASSERT_EQ(g_wsobj_n, kWsObjCap);
    EXPECT_EQ(g_wsobj[255].frame_offset, 255);
    EXPECT_EQ(g_wsobj_commit_n, kWsObjCommitCap);

    // The 257th object of the walk: the game draws it, nothing is recorded or cached.
    EXPECT_EQ(g_wsobj_commit[255].key, 1255u);
    native_ws_promote();
    EXPECT_EQ(native_wsobj_count(), 256);

    // A new walk: with the cache full, a new key is appended but not cached.
    put32(0x200000 + 0x1162, 0);
    ctx.a[5] = 0x200000;
    call(kWsObjwalkAddress);
    draw({.x = 100, .frame_offset = 7, .key = 5000, .settled = true});
    EXPECT_EQ(g_wsobj_n, 1);
    EXPECT_EQ(g_wsobj[0].frame_offset, 7);
    EXPECT_EQ(g_wsobj_commit_n, kWsObjCommitCap);
}

// ---- The object walk ------------------------------------------------------------------------------

constexpr uint32_t kA5 = 0x200000;
constexpr uint32_t kList = kA5 + 0x1162;    // A2: the object pointers
constexpr uint32_t kStates = kA5 + 0x16A6;  // A0: each object's state, 34 bytes
constexpr uint32_t kHeader = 0x310000;      // the first pointer's target: an offset word
constexpr uint32_t kObjRecord = kHeader + 0x20;

class WalkTest : public CaptureTest {
protected:
    // One object: flags word f, object x h; its record's size word and flag bytes.
    void object(uint16_t f, int16_t h, uint16_t size = 0, uint8_t flag_byte = 0, uint8_t last_byte = 0) {
        put32(kList, kHeader);
        put32(kList + 4, 0);
        put16(kHeader, 0x20);
        put16(kStates, f);
        put16(kStates + 2, static_cast<uint16_t>(h));
        put16(kObjRecord - 12, size);
        put16(kObjRecord - 2, static_cast<uint16_t>(flag_byte << 8 | last_byte));
        ctx.a[5] = kA5;
    }
};

TEST_F(WalkTest, PrologueSetsTheWalkRegistersAndEmptiesThePendingTables) {
    g_wsobj_n = 9;
    g_wschar_n = 8;
    g_wswater_n = 7;
    g_wsbuild_n = 6;
    g_wsrope_n = 5;
    put32(kList, 0);
    ctx.a[5] = kA5;
    call(kWsObjwalkAddress);
    EXPECT_EQ(ctx.d[6], kWalkEnd);
    EXPECT_EQ(g_diag_objwalk, 1u);
    EXPECT_EQ(std::vector<int>({g_wsobj_n, g_wschar_n, g_wswater_n, g_wsbuild_n, g_wsrope_n}),
              std::vector<int>({0, 0, 0, 6, 5}));
    EXPECT_EQ(get32(kA5 + 0x78E0), 0x5A27DCu);
    EXPECT_EQ(std::vector<uint32_t>({ctx.a[0], ctx.a[2], ctx.a[3], ctx.a[4], ctx.a[6]}),
              std::vector<uint32_t>({kStates, kList, 0x5A3B6C, 0x5A43A0, 0x5A3F86}));
}

TEST_F(WalkTest, VisibilityFollowsTheOutputWidth) {
    // The first test over object x, camera and output width: 352 keeps the game's own bound
    // (D1 = x + 48 - camera, unsigned, at most 368); wider outputs draw from the view's left
    // - 48 to its right + 48.
    struct Case {
        int width;
        int16_t camera;
        int16_t x;
        uint32_t tag;
    };
    const Case cases[] = {
        {352, 1000, 951, kSkip},  {352, 1000, 952, kDraw},  {352, 1000, 1320, kDraw}, {352, 1000, 1321, kSkip},
        {352, 0, -48, kDraw},     {352, 0, -49, kSkip},     {500, 1000, 877, kSkip},  {500, 1000, 878, kDraw},
        {500, 1000, 1474, kDraw}, {500, 1000, 1475, kSkip}, {960, 1000, 647, kSkip},  {960, 1000, 648, kDraw},
        {960, 1000, 1704, kDraw}, {960, 1000, 1705, kSkip}, {960, -20, -372, kDraw},  {960, -20, -373, kSkip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " camera " << c.camera << " x " << c.x);
        CaptureStandIns::reset();
        CaptureStandIns::output_width = c.width;
        put16(kCamera, static_cast<uint16_t>(c.camera));
        object(1, c.x);
        ctx.d[1] = 0x55550000;
        call(kWsObjwalkAddress);
        EXPECT_EQ(ctx.d[6], c.tag);
        EXPECT_EQ(ctx.d[1], 0x55550000u | static_cast<uint16_t>(c.x + 48 - c.camera));
        EXPECT_EQ(ctx.a[1], kObjRecord);
        EXPECT_EQ(ctx.a[0], kStates + 2);
        EXPECT_EQ(ctx.a[7], kStackTop) << "the stack balances";
        EXPECT_EQ(get32(kHookA7 - 4), kStates) << "the state pointer was pushed";
        EXPECT_EQ(CaptureStandIns::view_left_widths, c.width > 352 ? std::vector<int>{c.width} : std::vector<int>{});
    }
}

TEST_F(WalkTest, StepPaths) {
    // Other ways out of a step: the draw flag, the second test's flag word and bound, a patch.
    struct Case {
        const char* what;
        int width;
        int16_t x;  // camera 1000
        uint16_t size;
        uint8_t flag_byte;  // the byte at A1 - 2
        uint32_t tag;
    };
    const Case cases[] = {
        {"draw flag", 352, 0, 0, 0x40, kDraw},
        {"sized, flag word not negative", 352, 0, 0x0042, 0x00, kDrawB},
        {"sized, second bound inside", 352, 1384, 0x0042, 0x80, kDrawB},
        {"sized, second bound outside", 352, 1385, 0x0042, 0x80, kSkipB},
        {"sized, wide view inside", 960, 1704, 0x0042, 0x80, kDrawB},
        {"sized, wide view outside", 960, 1705, 0x0042, 0x80, kSkipB},
    };
    put16(kCamera, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureStandIns::output_width = c.width;
        object(1, c.x, c.size, c.flag_byte);
        call(kWsObjwalkAddress);
        EXPECT_EQ(ctx.d[6], c.tag);
        EXPECT_EQ(ctx.d[2] & 0xFFFF, c.size & 0x3Fu);
    }

    // A patch entry: its offset word has bit 15 set; the water hook runs the game's instruction.
    object(1, 0);
    put16(kHeader, 0x8010);
    call(kWsObjwalkAddress);
    EXPECT_EQ(ctx.d[6], kPatch);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_EQ(g_wswater_n, 1);
    EXPECT_EQ(ctx.a[2], kList + 4);

    // An empty state (flags word 0) ends its entry in the A4 list and steps on to the next one;
    // the record's bit 7 before it adds 32 to the long at A5 + $78E0.
    object(0, 0, 0, 0, 0x80);
    call(kWsObjwalkAddress);
    EXPECT_EQ(ctx.d[6], kWalkEnd);
    EXPECT_EQ(get32(0x5A43A0), 0xFFFFFFFFu);
    EXPECT_EQ(get16(0x5A43A4), 3u);
    EXPECT_EQ(ctx.a[4], 0x5A43A6u);
    EXPECT_EQ(ctx.a[0], kStates + 32);
    EXPECT_EQ(ctx.a[7], kStackTop);
    EXPECT_EQ(get32(kA5 + 0x78E0), 0x5A27DCu + 32);
}

// ---- Characters, static builds, rope, water, player --------------------------------------------------

TEST_F(CaptureTest, CharacterRecords) {
    constexpr uint32_t kA1 = 0x320000;
    put16(kCamera, 100);
    put16(kA1, 0x0300);                         // mask offset
    put16(kA1 + 2, static_cast<uint16_t>(-2));  // row stride less the width
    put16(kA1 + 8, static_cast<uint16_t>(12 << 6 | 2));
    put32(kA1 + 10, 0x140000);
    ctx.a[1] = kA1;
    ctx.d[0] = 130;
    ctx.d[1] = 0xFFFF;  // y -1
    ctx.d[5] = 0x00010003;
    call(kWsCharAddress);
    EXPECT_EQ(ctx.d[7], 1u);
    ASSERT_EQ(g_wschar_n, 1);
    native_ws_promote();
    int32_t x, y, w, h, rs;
    uint32_t data, mask;
    ASSERT_EQ(native_wschar_get(0, &x, &y, &w, &h, &data, &mask, &rs), 1);
    // D5' = $0001000C: the low word times 4, the high word kept.
    EXPECT_EQ(std::vector<int64_t>({x, y, w, h, data, mask, rs}),
              std::vector<int64_t>({130, -1, 2, 12, 0x140000 + 0x10003 + 0x1000C, 0x140000 + 0x10003 + 0x300, 2}));
    EXPECT_TRUE(logged("trace widescreen-character: x=130 y=-1 (screenX=30) w=2 h=12 data=16000F mask=150303 rs=2"))
        << g_log;

    // Records without width, height or a positive row stride are logged but not kept.
    put16(kA1 + 2, static_cast<uint16_t>(-4));
    call(kWsCharAddress);
    put16(kA1 + 2, 0);
    put16(kA1 + 8, 12 << 6);
    call(kWsCharAddress);
    put16(kA1 + 8, 2);
    call(kWsCharAddress);
    EXPECT_EQ(g_wschar_n, 1);
    EXPECT_EQ(g_diag_char, 4u);

    // 64 at most.
    put16(kA1 + 8, static_cast<uint16_t>(12 << 6 | 2));
    for (int i = 0; i < 70; ++i) call(kWsCharAddress);
    EXPECT_EQ(g_wschar_n, kWsCharCap);
    EXPECT_EQ(ctx.d[7], 1u);
}

TEST_F(CaptureTest, StaticBuilds) {
    constexpr uint32_t kA0 = 0x330010;
    const uint8_t bytes[12] = {0x00, 0x11, 0xFF, 0xF6, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, 0x07};
    std::memcpy(g_mem + kA0 - 12, bytes, sizeof bytes);  // cloud x -10, y 32, flag bit 5, shape 7
    // A3 holds the hooked address: the caller JSRs through it.
    ctx.a[0] = kA0;
    ctx.a[1] = 0x57B300;
    ctx.a[2] = 0x1234;
    ctx.d[1] = 0x0001FFF0;  // x -16
    ctx.d[2] = 0x00000050;
    ctx.d[3] = 0xFFFF8001;
    ctx.d[4] = 0x00010002;
    call(kWsBuildRedAddress);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_TRUE(
        logged("debug override: [wsbuild] a0=330010 a1=57B300 a2=001234 a3=57B19E d1=-16 d2=80 d4=0002 "
               "rec?=330004 bytes@a2-2: 0011 FFF6 0020 0000 0020 0007"))
        << g_log;
    call(kWsBuildBlindAddress);
    native_ws_promote();
    ASSERT_EQ(native_wsbuild_count(), 2);
    int32_t x, y, shape, flags, handler, cx = 0, cy = 0, cs = 0;
    ASSERT_EQ(native_wsbuild_get(0, &x, &y, &shape, &flags, &handler), 1);
    EXPECT_EQ(std::vector<int>({x, y, shape, flags, handler}), std::vector<int>({-16, 80, 0x8001, 2, 0}));
    ASSERT_EQ(native_wsbuild_cloud(0, &cx, &cy, &cs), 1);
    EXPECT_EQ(std::vector<int>({cx, cy, cs}), std::vector<int>({-10, 32, 7}));
    ASSERT_EQ(native_wsbuild_get(1, &x, &y, &shape, &flags, &handler), 1);
    EXPECT_EQ(handler, 1);
    EXPECT_EQ(native_wsbuild_cloud(1, &cx, &cy, &cs), 0) << "the blind builder has no cloud";
    EXPECT_EQ(native_wsbuild_handler(1), 0x57B300u);

    // Without flag bit 5 the red builder has no cloud either.
    g_mem[kA0 - 3] = 0;
    call(kWsBuildRedAddress);
    for (int i = 0; i < 40; ++i) call(kWsBuildBlindAddress);
    EXPECT_EQ(g_wsbuild_n, kWsBuildCap);
    native_ws_promote();
    EXPECT_EQ(native_wsbuild_cloud(2, &cx, &cy, &cs), 0);

    // The clear hook empties the pending table; the promoted one keeps its builds until promoted.
    call(kWsBuildClearAddress);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_EQ(g_wsbuild_n, 0);
    EXPECT_EQ(native_wsbuild_count(), kWsBuildCap);
    native_ws_promote();
    EXPECT_EQ(native_wsbuild_count(), 0);
}

TEST_F(CaptureTest, RopeAndWaterAreReadLive) {
    call(kWsRopeBuildAddress);
    for (int i = 0; i < 130; ++i) {
        ctx.d[0] = 0xAAAA0000u | static_cast<uint16_t>(i);
        ctx.d[1] = 0xFFFFFFFE;
        ctx.d[2] = 300;
        ctx.d[3] = 0x00018000;
        call(kWsRopeSegAddress);
        EXPECT_EQ(ctx.d[7], 1u);
    }
    EXPECT_EQ(native_wsrope_count(), kWsRopeCap);
    int32_t x1 = 9, y1 = 9, x2 = 9, y2 = 9;
    ASSERT_EQ(native_wsrope_get(127, &x1, &y1, &x2, &y2), 1);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2}), std::vector<int>({127, -2, 300, -32768}));
    call(kWsRopeBuildAddress);
    EXPECT_EQ(native_wsrope_count(), 0);

    // A patch: o = the word at A0 + the word at $5A1D18 + $0004, modulo 65536; line o / 46, column o % 46.
    constexpr uint32_t kA0 = 0x340000, kA1 = 0x341000;
    put16(kA0 + 2, 4);
    put16(kA0 + 4, static_cast<uint16_t>(-6));
    put16(kA0 + 6, static_cast<uint16_t>(-50));
    ctx.a[5] = 0x350000;
    put16(0x350000 - 0x273E, 0x0010);
    put16(kA1 - 6 + 0x10 + 16, static_cast<uint16_t>(-0x20));
    put32(kA1 + 8, 0x160000);
    const struct {
        uint16_t a0_word, table_word;
        int line, column;
    } patches[] = {
        {0x0100, 0x0085, 8, 21},     // $0185
        {0x0000, 45, 0, 45},         // the last column of line 0
        {0x0000, 46, 1, 0},          // the first of line 1
        {0xFF00, 0x0185, 2, 41},     // $10085 wraps to $0085
        {0xFFFF, 0x0000, 1424, 31},  // the largest offset
    };
    for (size_t i = 0; i < std::size(patches); ++i) {
        put16(kA0, patches[i].a0_word);
        put16(0x5A1D18 + 4, patches[i].table_word);
        ctx.a[0] = kA0;
        ctx.a[1] = kA1;
        call(kWsAnimPatchAddress);
        EXPECT_EQ(ctx.d[7], 1u);
        int32_t x, line, column;
        uint32_t source;
        ASSERT_EQ(native_wswater_get(static_cast<int>(i), &x, &line, &column, &source), 1);
        EXPECT_EQ(std::vector<int64_t>({x, line, column, source}),
                  std::vector<int64_t>({-50, patches[i].line, patches[i].column, 0x160000 - 0x20}))
            << "patch " << i;
    }
    for (int i = 0; i < 140; ++i) call(kWsAnimPatchAddress);
    EXPECT_EQ(native_wswater_count(), kWsWaterCap);
    native_wswater_reset();
    EXPECT_EQ(native_wswater_count(), 0);
}

TEST_F(CaptureTest, PlayerRecord) {
    struct Case {
        uint16_t flags;
        uint8_t visibility;  // the byte at $57FDB1
        int16_t y;
        int32_t want_x, want_y;
        uint32_t want_g;
        int32_t hidden;
    };
    // x 200, frame 6: graphics word $0400, x offset 5, y offset -3.
    const Case cases[] = {
        {0x0000, 0, 100, 200 + 5 - 8, -3 + 100 - 8, 0x0400, 0},
        {0x0002, 0, 100, 200 + (2 - 5) - 8, -3 + 100 - 8, 0x0400 + 20, 0},  // mirrored
        {0x0000, 0, 300, 197, -3 + 216 - 8, 0x0400, 0},                     // y limited to 216
        {0x0000, 0, 2, 197, 0, 0x0400, 0},                                  // not above the band
        {0x0080, 0, 100, 197, 89, 0x0400, 1},                               // hidden
        {0x0080, 4, 100, 197, 89, 0x0400, 0},                               // shown by $57FDB1 bit 2
    };
    int32_t x = 0;
    EXPECT_EQ(native_wsplayer_get(&x, nullptr, nullptr, nullptr, nullptr), 0);
    put16(0x57FEB8, 200);
    put16(0x57FEBC, 6);
    put16(0x581098 + 6, 0x0400);
    put16(0x5811F4 + 6, 5);
    put16(0x581350 + 6, static_cast<uint16_t>(-3));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " y " << c.y);
        put16(0x57FEBA, static_cast<uint16_t>(c.y));
        put16(0x57FEBE, c.flags);
        g_mem[0x57FDB1] = c.visibility;
        call(kWsPlayerAddress);
        EXPECT_EQ(ctx.d[7], 1u);
        int32_t y, hidden;
        uint32_t source, mask;
        ASSERT_EQ(native_wsplayer_get(&x, &y, &source, &mask, &hidden), 1);
        EXPECT_EQ(std::vector<int64_t>({x, y, source, mask, hidden}),
                  std::vector<int64_t>({c.want_x, c.want_y, c.want_g + 0x019E02, c.want_g + 0x052AA0, c.hidden}));
    }
}

// ---- Banner, texts, level end -----------------------------------------------------------------------

TEST_F(CaptureTest, BannerLivesUntilTheNextObjectWalkOr1200Promotions) {
    put16(kCamera, 100);  // c = 6
    put16(0x5A1DB8, 460);
    put16(0x5789A6, 0xB000);
    put32(0x5789FA, 0x360000);
    put16(0x360000, 0x0120);
    put16(0x5A1DCA, 40);
    put16(0x5A1DEE, 92);
    put16(0x57888E, 3);
    auto capture_all = [&] {
        for (const uint32_t hook : {kWsBannerAddress, kWsTelanimAddress, kWsGetreadyAddress}) {
            call(hook);
            EXPECT_EQ(ctx.d[7], 1u);
        }
    };
    capture_all();
    int32_t row, rel, plane_size, row_bytes, width, height;
    uint32_t planes, mask, source, text;
    ASSERT_EQ(native_wsbanner_get(&row, &rel, &planes, &mask, &plane_size, &row_bytes, &width, &height), 1);
    EXPECT_EQ(std::vector<int64_t>({row, rel, planes, mask, plane_size, row_bytes, width, height}),
              std::vector<int64_t>({478 / 46, 478, 0xA49A, 0xBDCC, 1290, 30, 15, 43}));
    EXPECT_EQ(native_wsbanner_ash(), 11);
    ASSERT_EQ(native_wstelanim_get(&source, &rel, &width, &height), 1);
    EXPECT_EQ(std::vector<int64_t>({source, rel, width, height}), std::vector<int64_t>({0xC3F6, 84, 2, 28}));
    ASSERT_EQ(native_wstext_get(&text, &rel), 1);
    EXPECT_EQ(std::vector<int64_t>({text, rel}), std::vector<int64_t>({0x578890, 107}));

    // No object walks: 1200 promotions.
    for (int i = 0; i < 1199; ++i) native_ws_promote();
    EXPECT_EQ(native_wsbanner_get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    native_ws_promote();
    EXPECT_EQ(native_wsbanner_get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(native_wstelanim_get(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(native_wstext_get(nullptr, nullptr), 0);

    // A walk before the first promotion does not end it; the first walk after it does, with
    // the animation and the text.
    capture_all();
    put32(kA5 + 0x1162, 0);
    ctx.a[5] = kA5;
    call(kWsObjwalkAddress);
    native_ws_promote();
    native_ws_promote();
    EXPECT_EQ(native_wsbanner_get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    call(kWsObjwalkAddress);
    native_ws_promote();
    EXPECT_EQ(native_wsbanner_get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(g_tel_active + g_txt_active, 0);

    // Clearing the children leaves the banner.
    capture_all();
    native_wsbanner_clear_children();
    EXPECT_EQ(native_wsbanner_get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(native_wstelanim_get(nullptr, nullptr, nullptr, nullptr) + native_wstext_get(nullptr, nullptr), 0);
}

TEST_F(CaptureTest, LevelEndTextsAndTheCompletedLevel) {
    put16(kCamera, static_cast<uint16_t>(-16));  // c = -1
    put16(0x5A1DEE, 200);
    put16(0x5788D0, 5);
    put16(0x000020, 5);
    call(kWsGameoverTextAddress);
    uint32_t text;
    int32_t rel;
    g_banner_active = 1;
    ASSERT_EQ(native_wstext_get(&text, &rel), 1);
    EXPECT_EQ(std::vector<int64_t>({text, rel}), std::vector<int64_t>({0x5788D2, 203}));
    EXPECT_EQ(pc_profile_completed(4), 0);

    // LEVEL COMPLETE with the level word 5 marks level 4.
    call(kWsLevelcompleteTextAddress);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_EQ(pc_profile_completed(4), 1);
    EXPECT_EQ(pc_profile_completed(5), 0);
    EXPECT_EQ(test_support::read_text("profile.json"), "{\n  \"completed\": [4]\n}\n");

    ASSERT_EQ(native_wstext_get(&text, &rel), 1);
    EXPECT_EQ(std::vector<int64_t>({text, rel}), std::vector<int64_t>({0x578918, 200 - 2}));

    // The game's text builder runs, then the text is LEVEL COMPLETE again, at offset 15.
    call(kWsPasswordBuildAddress);
    EXPECT_EQ(ctx.d[7], 1u) << "the game's builder ran";
    EXPECT_EQ(get16(0x578916), 0x000F);
    EXPECT_EQ(std::memcmp(g_mem + 0x578918, "LEVEL COMPLETE\0", 15), 0);
    call(kWsLevelcompleteTextAddress);
    ASSERT_EQ(native_wstext_get(&text, &rel), 1);
    EXPECT_EQ(rel, 200 - 2 + 15);
}

// ---- Promotion, guard, out-of-range input -----------------------------------------------------------

TEST_F(CaptureTest, PromotionCopiesThePendingTablesOncePerCall) {
    g_wsobj[0].x = 1;
    g_wsobj_n = 1;
    g_wschar_n = 2;
    g_wsbuild_n = 3;
    native_ws_promote();
    EXPECT_EQ(std::vector<int>({native_wsobj_count(), native_wschar_count(), native_wsbuild_count()}),
              std::vector<int>({1, 2, 3}));
    // Captures after the promotion wait for the next one; the pending counts stay.
    g_wsobj[0].x = 2;
    g_wsobj_n = 2;
    int32_t x = 0;
    native_wsobj_get(0, &x, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(native_wsobj_count(), 1);
    native_ws_promote();
    native_wsobj_get(0, &x, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(native_wsobj_count(), 2);
    EXPECT_EQ(g_wsobj_n, 2);
}

TEST_F(CaptureTest, FailedGuardLeavesTheRunWithoutRunningTheHandler) {
    ctx.a[5] = 0x370000;
    ctx.a[0] = 0x371234;
    put16(0x370000 - 0xF22, 0x0800);  // the gate word is at $000800
    put16(0x000800, 0x003C);
    put16(0x001890, 0x0200);  // $3C + $1C4
    call(kWsObjAnimGuardAddress);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_EQ(g_log.find("error"), std::string::npos) << g_log;

    put16(0x001890, 0x0201);
    call(kWsObjAnimGuardAddress);
    EXPECT_EQ(ctx.d[7], 0u) << "the object handler did not run";
    EXPECT_TRUE(
        logged("error override: \n*** [obj $59AC38] corrupt low-RAM init: $1890=$0201 (expected $0200), "
               "gate (a5-$f22)->$003C != d2 $003D.\n"))
        << g_log;
    EXPECT_TRUE(logged("NOT an interpreter bug. (a0=$371234 a5=$370000)\n")) << g_log;
    EXPECT_TRUE(logged("jmp(a0=$371234) into object DATA")) << g_log;
    EXPECT_EQ(g_log.find("returned without completing"), std::string::npos) << g_log;
}

TEST_F(CaptureTest, AccessorsRefuseIndicesOutsideTheirTables) {
    g_wsobj_done_n = 3;
    g_wschar_done_n = 3;
    g_wsbuild_done_n = 3;
    g_wsbuild_done[2].cloud = 1;
    g_wsrope_n = 3;
    g_wswater_n = 3;
    for (const int i : {-1, 3, kWsObjCap, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(i);
        int32_t v = 77;
        uint32_t u = 77;
        EXPECT_EQ(native_wsobj_get(i, &v, &v, &v, &v, &u, &u), 0);
        EXPECT_EQ(native_wsobj_getraw(i, &u, &u, &v), 0);
        EXPECT_EQ(native_wschar_get(i, &v, &v, &v, &v, &u, &u, &v), 0);
        EXPECT_EQ(native_wsbuild_get(i, &v, &v, &v, &v, &v), 0);
        EXPECT_EQ(native_wsbuild_cloud(i, &v, &v, &v), 0);
        EXPECT_EQ(native_wsbuild_handler(i), 0u);
        EXPECT_EQ(native_wsrope_get(i, &v, &v, &v, &v), 0);
        EXPECT_EQ(native_wswater_get(i, &v, &v, &v, &u), 0);
        EXPECT_EQ(v, 77);
        EXPECT_EQ(u, 77u);
    }
    EXPECT_EQ(native_wsbuild_cloud(2, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(native_wsrope_get(2, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(CaptureTest, HooksReadGuestPointersOutsideRamAsZero) {
    // Registers and words pointing past RAM, into the chip windows or wrapping below 0.
    for (const uint32_t p : {0xFFFFFFF0u, 0x7FFFFEu, 0xDFF000u, 0x00000004u, 0x80000000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << p);
        reset_capture();
        for (int r = 0; r < 7; ++r) ctx.a[r] = p;
        for (int r = 0; r < 6; ++r) ctx.d[r] = p;
        put16(0x57FEBC, 0xFFFF);  // player frame
        put32(0x5789FA, p);
        for (const uint32_t hook : {kWsObjdrawAddress, kWsCharAddress, kWsBuildRedAddress, kWsAnimPatchAddress,
                                    kWsPlayerAddress, kWsBannerAddress, kWsTelanimAddress, kWsRopeSegAddress}) {
            call(hook);
            EXPECT_EQ(ctx.d[7], 1u) << std::hex << hook;
        }
        EXPECT_EQ(g_wsobj_n, 1);
    }
}

}  // namespace
