// Modern controls and the wider interaction range, run as the game reaches the hooks: the
// assembled input routine reads the joystick, CIA-A port and POTINP, the assembled pick-up and
// interaction tests fire on the action request within their window, and every routine counts its
// runs, all under the real override table.
#include "native/modern_controls.h"

#include <gtest/gtest.h>

#include <climits>

#include "native/tests/support/controls_fixture.h"

namespace {

using namespace controls_fixture;

constexpr uint32_t kObject = 0x700000;  // an object record: word x at +0, y at +2

struct Latches {
    int up, down, left, right, fire, lmb, lmb_raw, vfire, interact, drop, hop;
    bool operator==(const Latches&) const = default;
};
Latches latches() {
    return {hw_joy_up(),        hw_joy_down(),          hw_joy_left(),         hw_joy_right(),    hw_get_fire(),
            hw_get_mouse_lmb(), hw_get_mouse_lmb_raw(), hw_get_fire_vanilla(), hw_get_interact(), hw_get_drop(),
            hw_get_hop()};
}

class ModernControlsTest : public ControlsTest {
protected:
    // One run of the game's input routine through the override with `h` held.
    GuestInput input(const Held& h, bool carrying = false) {
        put16(kCarried, carrying ? 1 : 0);
        hold(h);
        const Latches before = latches();
        const uint32_t runs = get32(kCountInput);
        call(kGameplayInputAddress);
        EXPECT_EQ(get32(kCountInput), runs + 1) << "the game's input routine ran once";
        EXPECT_EQ(latches(), before) << "latches restored";
        return guest_read_input();
    }
    // The player at x with the state word s; the object at c. Runs the test routine and says
    // whether it fired; the state word and x the routine saw are left in kSeenState and kSeenX.
    bool test_routine(uint32_t routine, int x, uint16_t s, int c) {
        put16(kPlayerX, static_cast<uint16_t>(x));
        put16(kPlayerState, s);
        put16(kObject, static_cast<uint16_t>(c));
        put32(kObject + 4, 0);
        const uint32_t before = get32(kObject);
        ctx.a[0] = kObject;
        const uint32_t runs = get32(kCountTest);
        call(routine);
        EXPECT_EQ(get32(kCountTest), runs + 1) << "the game's test ran";
        EXPECT_EQ(sget16(kPlayerX), x) << "x written back";
        EXPECT_EQ(get16(kPlayerState), s) << "state word written back";
        return get32(kObject) != before;
    }
};

TEST_F(ModernControlsTest, NudgedPxMovesXIntoTheWindowOnlyWithinReach) {
    struct Case {
        uint32_t routine;
        int c;  // the reference coordinate, put where the routine's row looks
        int x;
        int extend;
        int want;
    };
    const Case cases[] = {
        {0x586E6C, 100, 80, 5, 80},     // offset 0, width 16: 20 left, outside c - 5
        {0x586E6C, 100, 97, 5, 100},    // 3 left: raised to c
        {0x586E6C, 100, 95, 5, 100},    // at c - extend
        {0x586E6C, 100, 94, 5, 94},     // one past
        {0x586E6C, 100, 121, 5, 116},   // at c + 16 + extend: lowered to c + 16
        {0x586E6C, 100, 122, 5, 122},   //
        {0x586E6C, 100, 108, 0, 108},   // inside the window: unchanged
        {0x586B1C, 100, 100, 0, 104},   // offset 4, width 8
        {0x586B1C, 100, 114, 0, 112},   //
        {0x586B1C, 100, 117, 0, 117},   // beyond c + 16 without reach
        {0x586B1C, 100, 117, 1, 112},   //
        {0x58BF24, -50, -60, 10, -60},  // offset -32, width 48: already inside
        {0x58BF24, -50, -50, 0, -50},   //
        {0x58BF24, -50, -83, 40, -82},  // one left of c - 32: raised to it
        {0x58BF24, -50, -82, 40, -82},  // at c - 32: unchanged
        {0x586D14, 0, 12, 0, 8},        // offset -4, width 12
        {0x595FF4, 300, 290, 10, 304},  // reference: the low word of D0
        {0x59B0B0, 40, 20, 20, 32},     // reference: the word at A0 + 132; offset -8, width 20
        {0x58BCF2, 100, 97, 5, 97},     // no window row
        {0x123456, 100, 97, 5, 97},     // not a test
        // The largest reach the setting can give: every x is in reach, with no overflow on either side.
        {0x586E6C, 32767, -32768, INT_MAX, 32767},
        {0x586E6C, -32768, 32767, INT_MAX, -32752},
        {0x586E6C, 100, 97, INT_MIN, 97},  // a negative reach reaches nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.routine << std::dec << " c " << c.c << " x " << c.x);
        put16(kObject, 0x7777);
        put16(kObject + 132, 0x7777);
        ctx.d[0] = 0xABCD7777;
        ctx.a[0] = kObject;
        if (c.routine == 0x595FF4) {
            ctx.d[0] = 0xABCD0000u | static_cast<uint16_t>(c.c);
        } else if (c.routine == 0x59B0B0) {
            put16(kObject + 132, static_cast<uint16_t>(c.c));
        } else {
            put16(kObject, static_cast<uint16_t>(c.c));
        }
        EXPECT_EQ(nudged_px(&ctx, c.routine, c.x, c.extend), c.want);
    }
    // An object record outside guest RAM reads as coordinate 0.
    ctx.a[0] = 0xFFFFFFF0u;
    EXPECT_EQ(nudged_px(&ctx, 0x586E6C, 3, 5), 3);
    EXPECT_EQ(nudged_px(&ctx, 0x586E6C, -3, 5), 0);
    ctx.a[0] = kRtGuestRamSize - 1;
    EXPECT_EQ(nudged_px(&ctx, 0x586E6C, -3, 5), 0);
}

TEST_F(ModernControlsTest, GuestReadsTheMappedLatchesForOneCall) {
    struct Case {
        const char* what;
        Held held;
        bool carrying;
        bool physics;
        GuestInput seen;
    };
    const Case cases[] = {
        {"interact: pick-up", {.interact = 1}, false, false, {0, 0, 0, 0, 1, 1}},
        {"interact while carrying: nothing", {.interact = 1}, true, false, {0, 0, 0, 0, 0, 0}},
        {"interact and right: no pick-up", {.right = 1, .interact = 1}, false, false, {0, 0, 0, 1, 0, 0}},
        {"interact and down while carrying: drop", {.down = 1, .interact = 1}, true, false, {0, 1, 0, 0, 1, 1}},
        {"drop while carrying", {.drop = 1}, true, false, {0, 1, 0, 0, 1, 1}},
        {"interact and down, empty-handed: down cleared", {.down = 1, .interact = 1}, false, false, {0, 0, 0, 0, 0, 0}},
        {"down and fire: fire held back", {.down = 1, .fire = 1, .lmb = 1}, false, false, {0, 1, 0, 0, 0, 0}},
        {"down and plain fire: passed on", {.down = 1, .fire = 1, .vfire = 1}, false, false, {0, 1, 0, 0, 1, 0}},
        {"fire alone: held back", {.fire = 1}, false, false, {0, 0, 0, 0, 0, 0}},
        {"left button alone: held back", {.lmb = 1}, false, false, {0, 0, 0, 0, 0, 0}},
        {"fire and right: passed on", {.right = 1, .fire = 1}, false, false, {0, 0, 0, 1, 1, 0}},
        {"fire and up: passed on", {.up = 1, .fire = 1}, false, false, {1, 0, 0, 0, 1, 0}},
        {"plain fire alone: passed on", {.fire = 1, .vfire = 1}, false, false, {0, 0, 0, 0, 1, 0}},
        {"jump: up", {.hop = 1}, false, false, {1, 0, 0, 0, 0, 0}},
        {"jump with platformer physics: not up", {.hop = 1}, false, true, {0, 0, 0, 0, 0, 0}},
        {"nothing", {}, false, false, {0, 0, 0, 0, 0, 0}},
    };
    pc_cfg_set("modern_controls", "true");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc_cfg_set("platformer_physics", c.physics ? "true" : nullptr);
        input({});  // releases INTERACT, so each case starts a new hold
        EXPECT_EQ(input(c.held, c.carrying), c.seen);
    }
    g_log.clear();
    input({.drop = 1}, true);
    EXPECT_TRUE(logged("trace input: drop f80=0000 int=0 down=0 carry=1 intent=1")) << g_log;
}

TEST_F(ModernControlsTest, OnePickupIntentPerInteractHold) {
    pc_cfg_set("modern_controls", "true");
    std::vector<int> fire;
    for (int interact : {1, 1, 1, 0, 1, 1}) fire.push_back(input({.interact = interact}).fire);
    EXPECT_EQ(fire, (std::vector<int>{1, 0, 0, 0, 1, 0}));
}

TEST_F(ModernControlsTest, WithTheSchemeOffTheGameSeesTheLatchesAsTheyAre) {
    const Held cases[] = {{.fire = 1, .lmb = 1}, {.down = 1, .fire = 1}, {.interact = 1}, {.hop = 1}, {.left = 1}};
    for (const Held& h : cases) {
        const GuestInput seen = input(h);
        EXPECT_EQ(seen, (GuestInput{h.up, h.down, h.left, h.right, h.fire, h.lmb}));
    }
    // The pick-up request reaches the game untouched.
    ctx.d[4] = 0x4000;
    call(kPickupGateAddress);
    EXPECT_EQ(get32(kCountGate), 1u);
    EXPECT_EQ(get32(kSeenD4), 0x4000u);

    // The tests widen only with reach above 0 and the game's action request set.
    struct Case {
        int extend;
        uint16_t s;
        int seen_x;
        bool fired;
    };
    const Case tests[] = {{0, 0x20, 97, false}, {5, 0x20, 100, true}, {5, 0x00, 97, false}, {5, 0x21, 100, true}};
    for (const Case& c : tests) {
        SCOPED_TRACE(testing::Message() << "extend " << c.extend << " s " << c.s);
        pc_cfg_set("interact_extend", std::to_string(c.extend).c_str());
        EXPECT_EQ(test_routine(0x586E6C, 97, c.s, 100), c.fired);
        EXPECT_EQ(sget16(kSeenX), c.seen_x);
        EXPECT_EQ(get16(kSeenState), c.s);
    }
    EXPECT_TRUE(logged("debug override: [interact-v] $586E6C a0=700000 objX=100 objY=0 px=97 py=0 npx=100")) << g_log;
}

TEST_F(ModernControlsTest, PickupGateNeedsInteractOrPlainFire) {
    pc_cfg_set("modern_controls", "true");
    struct Case {
        Held held;
        uint32_t seen;
    };
    const Case cases[] = {{{}, 0x0001}, {{.interact = 1}, 0x4001}, {{.vfire = 1}, 0x4001}, {{.fire = 1}, 0x0001}};
    for (const Case& c : cases) {
        hold(c.held);
        ctx.d[4] = 0x4001;
        call(kPickupGateAddress);
        EXPECT_EQ(get32(kSeenD4), c.seen);
    }
    EXPECT_EQ(get32(kCountGate), 4u);
    EXPECT_TRUE(logged("debug override: [mm] $57EA76 d4=00004001 held=0 int=1 vfire=0")) << g_log;
}

TEST_F(ModernControlsTest, InteractionFiresOncePerHoldAndPickupsEveryTime) {
    pc_cfg_set("modern_controls", "true");
    pc_cfg_set("interact_extend", "5");
    hold({});
    EXPECT_FALSE(test_routine(0x589572, 0, 0x0000, 100)) << "released: a new hold follows";
    const uint64_t hits = g_native_pickup_hits;
    hold({.interact = 1});
    // The player 3 pixels left of the object with no request of its own: forced and nudged.
    EXPECT_TRUE(test_routine(0x589572, 97, 0x0000, 100));
    EXPECT_EQ(get16(kSeenState), 0x20);
    EXPECT_EQ(sget16(kSeenX), 100);
    EXPECT_TRUE(logged("debug override: [interact] $589572 triggered (extend=5)")) << g_log;
    // A second interaction in the same hold runs without the forced request.
    EXPECT_FALSE(test_routine(0x589642, 100, 0x0000, 100));
    EXPECT_EQ(get16(kSeenState), 0x00);
    EXPECT_FALSE(test_routine(0x589572, 97, 0x0000, 100));
    // Pick-ups are not limited.
    EXPECT_TRUE(test_routine(0x586E6C, 97, 0x0000, 100));
    EXPECT_TRUE(test_routine(0x586E6C, 97, 0x0000, 100));
    EXPECT_EQ(g_native_pickup_hits, hits + 3);
    // Released: the game's own request is cleared unless plain fire is held; pressed again fires.
    hold({});
    EXPECT_FALSE(test_routine(0x589572, 100, 0x0020, 100));
    EXPECT_EQ(get16(kSeenState), 0x00);
    hold({.vfire = 1});
    EXPECT_TRUE(test_routine(0x589572, 97, 0x0020, 100));
    EXPECT_EQ(sget16(kSeenX), 100);
    hold({.interact = 1});
    EXPECT_TRUE(test_routine(0x589572, 97, 0x0000, 100));
    EXPECT_EQ(g_native_pickup_hits, hits + 4) << "plain fire's own hit is the game's, not counted";
}

TEST_F(ModernControlsTest, InteractionScanLogsEachRoutineOnce) {
    pc_cfg_set("interact_scan", "true");
    put16(kObject + 4, 0xBEEF);
    for (uint32_t routine : {0x589572u, 0x589572u, 0x597892u}) {
        ctx.a[0] = kObject;
        call(routine);
    }
    const std::string line = "[interact-scan] $589572 a0=700000";
    EXPECT_NE(g_log.find(line), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find(line, g_log.find(line) + 1), std::string::npos) << "once";
    EXPECT_TRUE(logged("[interact-scan] $597892 a0=700000 objX=0 objY=0 st4=BEEF")) << g_log;
}

// The scan handlers log their test once, with the object's coordinates, and run it untouched.
TEST_F(ModernControlsTest, PickupScanLogsEachTestOnceAndRunsIt) {
    pickup_register_scan();  // registered later, so it wins at the pick-up addresses
    pc_cfg_set("modern_controls", "true");
    hold({.interact = 1});
    put16(kObject + 2, static_cast<uint16_t>(-7));
    EXPECT_FALSE(test_routine(0x586C10, 97, 0x0000, 100));
    EXPECT_EQ(sget16(kSeenX), 97) << "not nudged";
    EXPECT_EQ(get16(kSeenState), 0) << "no forced request";
    EXPECT_TRUE(test_routine(0x586C10, 100, 0x0020, 100)) << "the game's own request";
    const std::string line = "debug override: [pkscan] $586C10 objX=-7 objY=100";
    ASSERT_NE(g_log.find(line), std::string::npos) << g_log;
    EXPECT_EQ(g_log.find(line, g_log.find(line) + 1), std::string::npos) << "once";
}

}  // namespace
