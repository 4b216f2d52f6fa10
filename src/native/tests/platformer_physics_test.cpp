// Platformer physics, run as the game reaches its state routines: the assembled gameplay frame
// calls the input routine, the current state routine with x in D1 and y in D2, and the per-frame
// collision, which lands a fall on the ground at y 100; every game routine counts its runs.
#include "native/platformer_physics.h"

#include <gtest/gtest.h>

#include <sstream>

#include "native/modern_controls.h"
#include "native/tests/support/controls_fixture.h"

namespace {

using namespace controls_fixture;

constexpr uint32_t kTileRows = 0x5A211A;
constexpr uint32_t kTileMap = 0x5A8C7E;
constexpr uint32_t kRowBytes = 0x100;
constexpr uint32_t kPropertyRecord = 0x710000;

class PhysicsTest : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        pc_cfg_set("platformer_physics", "true");
        put16(kModeWord, 1);
        for (uint32_t row = 0; row < 64; ++row) put16(kTileRows + 2 * row, static_cast<uint16_t>(row * kRowBytes));
        put32(kA5 - 0x273C, 0x00ABCDEF);  // the jump sound's data
    }
    void set_tile(int column, int row, uint16_t tile) {
        put16(kTileMap + static_cast<uint32_t>(row) * kRowBytes + 2 * static_cast<uint32_t>(column), tile);
    }
    void place(int x, int y, uint32_t state, uint32_t prev = 0) {
        put16(kPlayerX, static_cast<uint16_t>(x));
        put16(kPlayerY, static_cast<uint16_t>(y));
        put32(kState, state);
        put32(kPrevState, prev);
    }
    // One frame of a state routine, with the state that ran becoming the previous one.
    void state_frame() {
        const uint32_t state = get32(kState);
        state_call(state);
        put32(kPrevState, state);
    }
    std::pair<int, int> speeds() {
        int vx = 0, vy = 0;
        pf_flight_speeds(&vx, &vy);
        return {vx, vy};
    }
};

TEST_F(PhysicsTest, JumpRisesToItsApexInThirteenFramesThenFalls) {
    hold({.hop = 1});
    place(50, 100, kPfHopAddress);
    ctx.d[4] = 0;
    std::vector<int> ys;
    int switched = 0;
    for (int frame = 1; frame <= 16 && switched == 0; ++frame) {
        state_frame();
        ys.push_back(sget16(kPlayerY));
        if (get32(kState) == kPfFallAddress) switched = frame;
    }
    EXPECT_EQ(switched, 13) << "vy reaches 12 after 13 additions of 60 to -768";
    EXPECT_EQ(speeds().second, 12);
    EXPECT_EQ(get16(kFallCounter), 14);
    EXPECT_NE(ctx.d[4] & (1u << 6), 0u);
    EXPECT_EQ(ys.front(), 97) << "-708 / 256, floored";
    EXPECT_EQ(*std::min_element(ys.begin(), ys.end()), ys[11]) << "highest after frame 12";
    EXPECT_EQ(get32(kCountHop), 0u) << "the game's hop did not run";
    EXPECT_EQ(get32(kCountSound), 1u) << "one jump sound";
    EXPECT_EQ(get32(kSeenA3), 0x00ABCDEFu);
    EXPECT_EQ(get32(kSeenD6), 0u);
    EXPECT_TRUE(logged("debug override: [pf] hop  prev=00000000 fly=0 vy=0")) << g_log;
}

TEST_F(PhysicsTest, HopAfterTheApexStartsANewJumpKeepingTheSpeed) {
    hold({.right = 1, .hop = 1});
    place(50, 100, kPfHopAddress);
    for (int frame = 1; frame <= 13; ++frame) state_frame();
    ASSERT_EQ(get32(kState), kPfFallAddress);
    // The game puts the hop state back while falling: a new jump, with the speed it had.
    hold({.hop = 1});
    put32(kState, kPfHopAddress);
    state_frame();
    EXPECT_EQ(speeds(), std::make_pair(512 - 192, -768 + 60));
    EXPECT_EQ(get32(kCountSound), 2u);
    // Rising, the hop state goes on without a new start.
    state_frame();
    EXPECT_EQ(speeds().second, -768 + 120);
    EXPECT_EQ(get32(kCountSound), 2u);
}

TEST_F(PhysicsTest, PlayerMovedByTheGameLosesItsFlightSpeed) {
    hold({.right = 1, .hop = 1});
    place(50, 100, kPfHopAddress);
    state_frame();
    state_frame();
    EXPECT_EQ(speeds().first, 512);
    put16(kPlayerX, static_cast<uint16_t>(sget16(kPlayerX) + 10));
    const int x = sget16(kPlayerX);
    state_frame();
    EXPECT_EQ(speeds().first, 256) << "dropped, then one step of acceleration";
    EXPECT_EQ(sget16(kPlayerX), x + 1);
}

TEST_F(PhysicsTest, JumpSoundKeepsTheRegistersAndPicksItsDataBySpeedMode) {
    place(50, 100, kPfHopAddress);
    put16(kA5 + 0x1098, 1);
    ctx.a[2] = 0x00220022;
    ctx.d[6] = 0x66;
    ctx.d[4] = 0;
    state_frame();
    EXPECT_EQ(get32(kSeenA3), kA5 + 0x6DD4);
    EXPECT_EQ(ctx.a[2], 0x00220022u);
    EXPECT_EQ(ctx.d[6], 0x66u);
}

TEST_F(PhysicsTest, ReleasingJumpCutsTheRise) {
    struct Case {
        uint32_t state;
        bool fire;    // a fire jump, held by fire instead of JUMP
        int release;  // the air frame at which the button (and right) is let go; 0 never
        int vx, vy;   // after that frame
    };
    const Case cases[] = {
        {kPfHopAddress, false, 1, 0, -196},       // -768 / 3 + 60; right let go before the start
        {kPfHopAddress, false, 4, 64, -136},      // -588 / 3 + 60; 512 / 2 - 192
        {kPfHopAddress, false, 5, 320, -204},     // -528 / 2 + 60; 512 - 192
        {kPfHopAddress, false, 6, 320, -174},     //
        {kPfHopAddress, false, 0, 512, -408},     // held: 6 frames of gravity
        {kPfFireJumpAddress, true, 2, 64, -176},  // -708 / 3 + 60
        {kPfDiagAddress, false, 2, 64, -176},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.state << std::dec << " release " << c.release);
        pf_reset();
        place(50, 100, c.state);
        const int frames = c.release == 0 ? 6 : c.release;
        for (int frame = 1; frame <= frames; ++frame) {
            const bool held = frame != c.release;
            hold({.right = held, .fire = c.fire && held, .hop = !c.fire && held});
            state_frame();
            if (frame == 1) put32(kState, kPfHopAddress);  // the flight goes on in the hop state
        }
        EXPECT_EQ(speeds(), std::make_pair(c.vx, c.vy));
        // The cut happens once: holding and letting go again changes nothing more.
        if (c.release != 0) {
            hold({.hop = 1});
            state_frame();
            hold({});
            const int vy = speeds().second;
            state_frame();
            EXPECT_EQ(speeds().second, vy + 60);
        }
    }
    EXPECT_EQ(get32(kCountHop) + get32(kCountFireJump) + get32(kCountDiag), 0u);
}

TEST_F(PhysicsTest, AirControlAcceleratesToTheCap) {
    struct Case {
        uint16_t speed_mode;
        int table_a, table_b;  // sums of the two speed tables
        std::vector<int> dx;   // x moves of frames 2 to 6, right held from frame 2
    };
    const Case cases[] = {
        {0, 0, 0, {1, 2, 2, 2, 2}},
        {1, 10, 15, {1, 2, 3, 3, 3}},  // cap 512 x 15 / 10 = 768
        {1, 15, 15, {1, 2, 2, 2, 2}},  // not below: plain cap
        {1, 0, 15, {1, 2, 2, 2, 2}},   // not above 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.speed_mode << " sums " << c.table_a << " " << c.table_b);
        pf_reset();
        put16(kA5 + 0x1098, c.speed_mode);
        for (int i = 0; i < 27; ++i) {
            put16(kA5 + 0x2AD0 + 2 * i, static_cast<uint16_t>(i == 3 ? c.table_a : 0));
            put16(kA5 + 0x2B3C + 2 * i, static_cast<uint16_t>(i == 26 ? c.table_b : 0));
        }
        place(50, 100, kPfHopAddress);
        hold({.hop = 1});
        state_frame();
        EXPECT_EQ(sget16(kPlayerX), 50) << "standing start";
        std::vector<int> dx;
        hold({.right = 1, .hop = 1});
        for (int frame = 2; frame <= 6; ++frame) {
            const int x = sget16(kPlayerX);
            state_frame();
            dx.push_back(sget16(kPlayerX) - x);
        }
        EXPECT_EQ(dx, c.dx);
    }
}

TEST_F(PhysicsTest, FallReachesAndKeepsTheTerminalSpeed) {
    place(50, 0, kPfFallAddress);
    ctx.d[3] = 0x1234;
    ctx.d[4] = 1u << 5;
    std::vector<int> dy;
    for (int frame = 0; frame < 40; ++frame) {
        const int y = sget16(kPlayerY);
        state_frame();
        dy.push_back(sget16(kPlayerY) - y);
    }
    EXPECT_EQ(*std::max_element(dy.begin(), dy.end()), 4);
    EXPECT_EQ(dy.back(), 4);
    EXPECT_EQ(speeds().second, 1024);
    EXPECT_EQ(get16(kFallCounter), 80);
    EXPECT_EQ(ctx.d[3] & 0xFFFF, 0u);
    EXPECT_EQ(ctx.d[4], 0u) << "the action bit is cleared";
    EXPECT_EQ(get32(kCountFall), 0u);
}

TEST_F(PhysicsTest, FallSideRoutineRunsButKeepsXAndTheCarriedObjectFollows) {
    place(50, 20, kPfFallAddress);
    ctx.d[4] = 1u << 3 | 1u << 14;
    put16(kA5 + 0xFA2, 0xFFF3);  // slot 3 in the low 4 bits
    hold({});
    state_frame();
    EXPECT_EQ(get32(kCountSide), 1u);
    EXPECT_EQ(sget16(kPlayerX), 50);
    EXPECT_EQ(sget16(0x5A4526 + 64 * 3), sget16(kPlayerY) - 6);
}

TEST_F(PhysicsTest, FallDamageIsLightenedOrUndoneAndGainsKept) {
    struct Case {
        const char* mode;
        int16_t loss;
        int energy;
    };
    const Case cases[] = {
        {nullptr, 5, 45},    {"\"vanilla\"", 5, 45}, {"\"light\"", 5, 47},  {"\"light\"", 1, 49}, {"\"light\"", 6, 47},
        {"\"none\"", 5, 50}, {"\"odd\"", 5, 45},     {"\"light\"", -4, 54}, {"\"none\"", -4, 54}, {nullptr, -4, 54},
    };
    for (const char* physics : {"true", "false"}) {
        for (uint32_t routine : {kPfLandingAddress, kPfCollisionAddress}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << physics << " " << std::hex << routine << std::dec << " "
                                                << (c.mode ? c.mode : "unset") << " loss " << c.loss);
                pc_cfg_set("platformer_physics", physics);
                pc_cfg_set("fall_damage",
                           c.mode ? std::string(c.mode).substr(1, std::string(c.mode).size() - 2).c_str() : nullptr);
                put16(kEnergy, 50);
                put16(kDamage, static_cast<uint16_t>(c.loss));
                put32(kState, 0);
                call(routine);
                EXPECT_EQ(sget16(kEnergy), c.energy);
            }
        }
    }
    EXPECT_EQ(get32(kCountLanding) + get32(kCountCollision), 40u);
}

TEST_F(PhysicsTest, JumpTriggerTable) {
    // The reference point (40, 90) is on tile column 2, row 5; its tile word 8 selects the
    // property record through the long at A5 + $46CC + 8.
    constexpr int kRefX = 40, kRefY = 90;
    set_tile(2, 5, 8);
    put32(kA5 + 0x46CC + 8, kPropertyRecord);
    struct Case {
        const char* what;
        Held before, now;
        uint32_t state;
        uint16_t condition = 0;
        int ref_x = kRefX;
        uint8_t property = 0;
        uint16_t mode = 1;
        bool physics = true;
        uint32_t want;
    };
    const Case cases[] = {
        {"JUMP pressed", {}, {.hop = 1}, 0, 0, kRefX, 0, 1, true, kPfHopAddress},
        {"JUMP held on", {.hop = 1}, {.hop = 1}, 0, 0, kRefX, 0, 1, true, 0},
        {"up alone", {}, {.up = 1}, 0, 0, kRefX, 0, 1, true, 0},
        {"JUMP after up", {.up = 1}, {.up = 1, .hop = 1}, 0, 0, kRefX, 0, 1, true, 0},
        {"condition 20", {}, {.hop = 1}, 0, 20, kRefX, 0, 1, true, 0},
        {"condition 19", {}, {.hop = 1}, 0, 19, kRefX, 0, 1, true, kPfHopAddress},
        {"reference left of the map", {}, {.hop = 1}, 0, 0, -1, 0, 1, true, 0},
        {"tile blocks jumps", {}, {.hop = 1}, 0, 0, kRefX, 0x10, 1, true, 0},
        {"other tile bits", {}, {.hop = 1}, 0, 0, kRefX, 0xEF, 1, true, kPfHopAddress},
        {"in another state", {}, {.hop = 1}, 0x579100, 0, kRefX, 0, 1, true, 0x579100},
        {"airborne", {}, {.hop = 1}, kPfFallAddress, 0, kRefX, 0, 1, true, kPfFallAddress},
        {"mode 8", {}, {.hop = 1}, 0, 0, kRefX, 0, 8, true, 0},
        {"physics off", {}, {.hop = 1}, 0, 0, kRefX, 0, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc_cfg_set("platformer_physics", c.physics ? "true" : "false");
        put16(kModeWord, c.mode);
        put16(kA5 + 0xF82, c.condition);
        put16(kA5 + 0x10A6, static_cast<uint16_t>(c.ref_x));
        put16(kA5 + 0x10A8, kRefY);
        g_mem[kPropertyRecord + 4] = c.property;
        put16(kDamage, 0);
        put32(kState, 0);
        hold(c.before);
        call(kPfCollisionAddress);
        put32(kState, c.state);
        hold(c.now);
        call(kPfCollisionAddress);
        EXPECT_EQ(get32(kState), c.want);
    }
    EXPECT_TRUE(logged("debug override: [pf] trig j=1 edge=1 st=00000000")) << g_log;
    // A property record outside guest RAM blocks the jump; nothing is read beyond it.
    put16(kModeWord, 1);
    pc_cfg_set("platformer_physics", "true");
    put32(kA5 + 0x46CC + 8, kRtGuestRamSize - 2);
    hold({});
    call(kPfCollisionAddress);
    hold({.hop = 1});
    call(kPfCollisionAddress);
    EXPECT_EQ(get32(kState), 0u);
}

TEST_F(PhysicsTest, TrackedArcIsSteeredUnlessASolidTileRefuses) {
    struct Case {
        const char* what;
        int wall_column, wall_row;  // -1: none
        int y;
        int x;  // after one frame from 100 with right held
    };
    // The game moves 2 right (102); one pixel of steering probes column (102 + 1 + 8) / 16 = 6 on
    // the rows of y - 2 and y - 16: at y = 100 rows 6 and 5; at y = 95 rows 5 and 4; at y = 96 both 5.
    const Case cases[] = {
        {"open", -1, -1, 100, 103},
        {"wall at the feet", 6, 6, 100, 102},
        {"wall at the head", 6, 5, 100, 102},
        {"wall further on", 7, 6, 100, 103},
        {"head row 16 above reaches the row above", 6, 4, 95, 102},
        {"one pixel lower it does not", 6, 4, 96, 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pf_reset();
        for (int column = 0; column < 8; ++column)
            for (int row = 0; row < 8; ++row) set_tile(column, row, 0);
        if (c.wall_column >= 0) set_tile(c.wall_column, c.wall_row, 1);
        place(100, c.y, kPfArcAddress);
        hold({.right = 1});
        state_frame();
        EXPECT_EQ(sget16(kPlayerX), c.x);
        EXPECT_EQ(speeds(), std::make_pair(c.x == 103 ? 2 * 256 + 256 : 2 * 256, 0));
    }
    EXPECT_EQ(get32(kCountArc), 6u);
    // The long jump is tracked the same way; near the map's left edge a leftward probe is refused.
    pf_reset();
    place(2, 100, kPfLongJumpAddress);
    hold({.left = 1});
    state_frame();
    EXPECT_EQ(sget16(kPlayerX), 5) << "the game's 3 right, the steering refused";
    EXPECT_EQ(get32(kCountLongJump), 1u);
}

TEST_F(PhysicsTest, GameRoutinesRunWhenPhysicsIsOffOrInTheOtherMode) {
    const uint32_t counters[][2] = {
        {kPfHopAddress, kCountHop},         {kPfFireJumpAddress, kCountFireJump},   {kPfDiagAddress, kCountDiag},
        {kPfArcAddress, kCountArc},         {kPfLongJumpAddress, kCountLongJump},   {kPfFallAddress, kCountFall},
        {kPfLandingAddress, kCountLanding}, {kPfCollisionAddress, kCountCollision},
    };
    struct Setting {
        const char* physics;
        uint16_t mode;
        bool game_runs;
    };
    const Setting settings[] = {{"false", 1, true}, {nullptr, 1, true}, {"true", 8, true}, {"true", 1, false}};
    hold({.hop = 1});
    for (const Setting& s : settings) {
        pc_cfg_set("platformer_physics", s.physics);
        put16(kModeWord, s.mode);
        for (const auto& [routine, counter] : counters) {
            SCOPED_TRACE(testing::Message()
                         << (s.physics ? s.physics : "unset") << " mode " << s.mode << " " << std::hex << routine);
            place(50, 50, routine);
            const uint32_t runs = get32(counter);
            state_frame();
            const bool always = routine == kPfLandingAddress || routine == kPfCollisionAddress ||
                                routine == kPfArcAddress || routine == kPfLongJumpAddress;
            EXPECT_EQ(get32(counter) - runs, s.game_runs || always ? 1u : 0u);
        }
    }
}

// A scripted run on the synthetic level: modern controls on, held inputs over frames, the gameplay
// frame called once a frame; the player's x and y each frame match the committed table.
TEST_F(PhysicsTest, ScriptedRunMatchesTheCommittedTable) {
    struct Step {
        int frames;
        Held held;
    };
    const Step script[] = {
        {4, {.right = 1}},            // walk
        {8, {.right = 1, .hop = 1}},  // jump, steering right
        {6, {.right = 1}},            // let go of JUMP: the rise is cut
        {20, {}},                     // drift and land
        {1, {.hop = 1}},              // a short hop straight up
        {8, {}},                      // land
        {6, {.left = 1, .hop = 1}},   // a jump to the left, held
        {24, {.left = 1}},            //
    };
    pc_cfg_set("modern_controls", "true");
    std::ostringstream actual;
    for (const char* physics : {"true", "false"}) {
        pf_reset();
        pc_cfg_set("platformer_physics", physics);
        place(40, kGround, 0);
        put16(kFallCounter, 0);
        put16(kA5 + 0x10A6, 40);
        put16(kA5 + 0x10A8, kGround);
        ctx.d[4] = 0;
        actual << "platformer_physics " << physics << "\n";
        int frame = 0;
        for (const Step& step : script) {
            hold(step.held);
            for (int i = 0; i < step.frames; ++i) {
                call(kFrame);
                actual << ++frame << " " << sget16(kPlayerX) << " " << sget16(kPlayerY) << "\n";
            }
        }
    }
    std::ifstream in(PLATFORMER_RUN);
    const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (actual.str() != expected) {
        std::ofstream(PLATFORMER_RUN_ACTUAL) << actual.str();
        ADD_FAILURE() << "positions differ; actual written to " << PLATFORMER_RUN_ACTUAL;
    }
}

}  // namespace
