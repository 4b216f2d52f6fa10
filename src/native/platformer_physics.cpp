/*
 * Replaces the game's hop, jump, arc, long-jump, fall, landing and collision routines with
 * steerable 8.8 fixed-point flight, but only while the platformer_physics setting is on and the
 * mode word is not 8. With physics off, each entry point clears the flight state and calls the
 * game's own routine. The state is shared through this file's statics. s_fly marks a flight this
 * code moves itself; s_track marks one where the game's routine moves the player and only steering
 * is added. Hop, fire-jump and diagonal entries open a flight. flight_rise moves it each frame and
 * writes the hop or fall routine as the next state, and collision starts a hop on a fresh press
 * while grounded. pf_reset clears everything.
 */
#include "native/platformer_physics.h"

#include <strings.h>
#include <algorithm>
#include <array>

#include <cstring>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "machine/input_latches.h"
#include "native/guest_ram.h"

using namespace guest_ram;

namespace {

// A guest RAM word holding the game mode; the value 8 turns the physics off.
constexpr uint32_t kModeWord = 0x00001E;
constexpr uint32_t kEnergyWord = 0x00001C;
constexpr uint16_t kModeGameOver = 8;

// Player data relative to A5.
constexpr int64_t kState = 0xF70;
constexpr int64_t kPrevState = 0xF78;
constexpr int64_t kFallCounter = 0xF6E;
constexpr int64_t kCondition = 0xF82;
constexpr int64_t kCarriedSlot = 0xFA2;
constexpr int64_t kRefX = 0x10A6;
constexpr int64_t kRefY = 0x10A8;
constexpr int64_t kSpeedMode = 0x1098;
constexpr int64_t kSpeedTableA = 0x2AD0;
constexpr int64_t kSpeedTableB = 0x2B3C;
constexpr int kSpeedTableWords = 27;
constexpr int64_t kRollFrames = 0x2A9A;
constexpr int64_t kJumpFrames = 0x309C;
constexpr int64_t kCarryOffsets = 0x5D02;
constexpr int64_t kSoundFast = 0x6DD4;
// A negative offset: this long lies below A5.
constexpr int64_t kSoundPointer = -0x273C;
constexpr int64_t kTileProperties = 0x46CC;

// The carried object's y: one 64-byte record per slot, where the slot is the low 4 bits of the
// word at A5 + $FA2.
constexpr uint32_t kCarriedY = 0x5A4526;
constexpr uint32_t kTileRows = 0x5A211A;
constexpr uint32_t kTileMap = 0x5A8C7E;

constexpr uint32_t kCarryBit = 1u << 14;
constexpr uint32_t kFallBit = 1u << 6;
constexpr uint32_t kActionBit = 1u << 5;
constexpr uint32_t kSideBit = 1u << 3;
constexpr uint16_t kConditionBlocked = 20;

// Routine addresses that count as airborne states. Such a state blocks the collision's hop start
// and makes a hop continue an earlier jump.
constexpr std::array<uint32_t, 12> kAirborne = {0x579A62, 0x579D00, 0x579D0E, 0x579D1C, 0x579D2A, 0x579D38,
                                                0x579D46, 0x579D52, 0x579D84, 0x579DDC, 0x579E02, 0x579F3A};

// True while this code moves the player itself.
bool s_fly = false;
// True while the game's arc or long-jump routine moves the player and only steering is added.
bool s_track = false;
int s_vx = 0;
int s_vy = 0;
int s_x_acc = 0;
int s_y_acc = 0;
int s_steer = 0;
// The x this code last wrote, checked against the player's x on the next frame.
int s_x_expect = 0;
bool s_x_expect_valid = false;
bool s_cut_done = false;
// Frames since the flight started; decides which form the jump cut takes.
int s_air_frames = 0;
bool s_fire_jump = false;
bool s_roll = false;
// A byte offset into the animation and carry-offset tables, advanced 2 per frame; its value is
// also written to D5's low word.
int s_d5 = 0;
// The jump input seen at the previous collision call, used for edge detection.
bool s_jump_prev = false;

bool airborne(uint32_t state) { return std::find(kAirborne.begin(), kAirborne.end(), state) != kAirborne.end(); }

// Read on every call, so toggling the setting takes effect at the next routine entry.
bool physics_on(const rt_context* ctx) { return pc_platformer_on() && word(ctx, kModeWord) != kModeGameOver; }

void run_own(rt_context* ctx, uint32_t routine) { rt_call(ctx, identity_of(ctx), routine); }

// Physics off: back to idle and the game's own routine.
void run_game_instead(rt_context* ctx, uint32_t routine) {
    s_track = false;
    s_fly = false;
    run_own(ctx, routine);
}

// 8.8 move: the accumulator keeps the fraction, the position moves by the whole pixels.
int move_88(int position, int speed, int* accumulator) {
    // Example: position 100, speed 384 (1.5 px) and accumulator 0 give 101 with accumulator 128;
    // the next frame gives 103 with accumulator 0. A speed of -384 moves -2 and then -1 the same
    // way.
    const int sum = speed + *accumulator;
    *accumulator = sum & 255;
    return position + (sum >> 8);
}

int air_control(int v, int cap) {
    if (hw_joy_right()) {
        v += pc_cfg_int("pf_air_accel", 256);
    } else if (hw_joy_left()) {
        v -= pc_cfg_int("pf_air_accel", 256);
    } else {
        const int drag = pc_cfg_int("pf_air_drag", 192);
        // Drag pulls toward 0 without crossing it: 300 becomes 108, then 0.
        v = v > drag ? v - drag : v < -drag ? v + drag : 0;
    }
    return std::clamp(v, -cap, cap);
}

// The stick gives the full cap at once, or 0 with no horizontal input.
int start_vx(int cap) { return hw_joy_right() ? cap : hw_joy_left() ? -cap : 0; }

int player_x(const rt_context* ctx) { return low_word(ctx->d[1]); }
int player_y(const rt_context* ctx) { return low_word(ctx->d[2]); }

void set_carried_y(const rt_context* ctx, int y) {
    const uint32_t slot = word(ctx, at(ctx->a[5], kCarriedSlot)) & 15u;
    write16(ctx, kCarriedY + 64u * slot, static_cast<uint16_t>(y));
}

// The tile word at pixel (x, y); none for a negative coordinate or a map outside RAM.
std::optional<uint16_t> tile_at(const rt_context* ctx, int x, int y) {
    if (x < 0 || y < 0) return std::nullopt;
    // The row table holds one word offset per 16-pixel row; the map word is read at that offset
    // plus 2 per 16-pixel column. So (40, 33) reads row 2, column 2.
    const auto offset = read16(ctx, kTileRows + 2ull * static_cast<uint32_t>(y >> 4));
    if (!offset) return std::nullopt;
    return read16(ctx, uint64_t{kTileMap} + *offset + 2ull * static_cast<uint32_t>(x >> 4));
}

bool solid(const rt_context* ctx, int x, int y) {
    const auto tile = tile_at(ctx, x, y);
    // A tile that cannot be read, including one at a negative coordinate, counts as solid.
    return !tile || *tile != 0;
}

void flight_start(rt_context* ctx, bool keep) {
    s_fly = true;
    s_track = false;
    s_x_expect_valid = false;
    s_cut_done = false;
    s_x_acc = s_y_acc = s_steer = 0;
    s_d5 = 0;
    // -768 is 3 px per frame upward. With gravity 60 added each rise frame, vy first reaches 0 or
    // more on the 13th frame, when the state switches to fall.
    s_vy = pc_cfg_int("pf_jump_vy", -768);
    if (!keep) s_vx = start_vx(pf_vx_cap(ctx));
    // A flight that starts with horizontal speed uses the looping roll frames.
    s_roll = s_vx != 0;
    s_air_frames = 0;
    s_fire_jump = false;

    uint32_t d[8];
    uint32_t a[8];
    // Every data and address register is restored after the sound call, so the call leaves only
    // its own effects. Before the call, A3 is set to the fast sound in speed mode 1, or to the
    // long below A5 otherwise.
    std::memcpy(d, ctx->d, sizeof d);
    std::memcpy(a, ctx->a, sizeof a);
    const uint32_t a5 = ctx->a[5];
    ctx->a[3] = word(ctx, at(a5, kSpeedMode)) == 1 ? static_cast<uint32_t>(at(a5, kSoundFast))
                                                   : lng(ctx, at(a5, kSoundPointer));
    ctx->d[6] = 0;
    rt_call(ctx, identity_of(ctx), kPfJumpSoundAddress);
    std::memcpy(ctx->d, d, sizeof d);
    std::memcpy(ctx->a, a, sizeof a);
}

void flight_anim(rt_context* ctx) {
    const uint64_t table = at(ctx->a[5], s_roll ? kRollFrames : kJumpFrames);
    // A zero word ends the table: a roll loops back to the first frame, and a jump keeps its last
    // frame.
    const uint16_t t = word(ctx, table + static_cast<uint32_t>(s_d5));
    if (t != 0) {
        set_low_word(&ctx->d[3], t);
    } else if (s_roll) {
        s_d5 = 0;
        const uint16_t first = word(ctx, table);
        if (first != 0) set_low_word(&ctx->d[3], first);
    }
    // Jump frames stop advancing at offset 20; roll frames keep advancing until the zero word
    // resets them.
    if (s_roll || s_d5 < 20) s_d5 += 2;
    set_low_word(&ctx->d[5], s_d5);
}

// The game moved the player since the flight's last write: the horizontal speed is dropped.
void check_expected_x(const rt_context* ctx) {
    // The game moved the player since the last write, so the stored speed no longer applies.
    if (s_x_expect_valid && player_x(ctx) != s_x_expect) {
        s_vx = 0;
        s_x_acc = 0;
    }
}

void steer_x(rt_context* ctx) {
    s_vx = air_control(s_vx, pf_vx_cap(ctx));
    const int x = move_88(player_x(ctx), s_vx, &s_x_acc);
    set_low_word(&ctx->d[1], x);
    s_x_expect = x;
    s_x_expect_valid = true;
}

void flight_rise(rt_context* ctx) {
    check_expected_x(ctx);
    ++s_air_frames;
    if (!s_cut_done && s_vy < 0) {
        // A fire jump is cut by releasing fire; a hop is cut only when both hop and up are
        // released. The cut happens at most once per flight.
        const bool released = s_fire_jump ? !hw_get_fire() : !hw_get_hop() && !hw_joy_up();
        if (released) {
            // A late release halves vy: -600 becomes -300. An early release, within the first 4
            // frames, halves vx and thirds vy for a short hop.
            if (s_air_frames > 4) {
                s_vy /= 2;
            } else {
                s_vx /= 2;
                s_vy /= 3;
            }
            s_cut_done = true;
        }
    }
    s_vy += pc_cfg_int("pf_gravity", 60);
    const int y = move_88(player_y(ctx), s_vy, &s_y_acc);
    set_low_word(&ctx->d[2], y);
    flight_anim(ctx);
    // The carried object follows the player, lifted by the carry offset at the current animation
    // step.
    if (ctx->d[4] & kCarryBit) set_carried_y(ctx, y - sword(ctx, at(ctx->a[5], kCarryOffsets + s_d5)));
    steer_x(ctx);
    // The long at A0 gets the hop routine while rising. Once falling, it gets the fall routine,
    // with the fall counter set to 14 and the fall bit set in D4.
    if (s_vy < 0) {
        write32(ctx, ctx->a[0], kPfHopAddress);
    } else {
        write32(ctx, ctx->a[0], kPfFallAddress);
        write16(ctx, at(ctx->a[5], kFallCounter), 14);
        ctx->d[4] |= kFallBit;
    }
}

void track(rt_context* ctx, uint32_t routine) {
    const int x0 = player_x(ctx);
    run_own(ctx, routine);
    // First tracked frame: leaves own flight and clears the speeds. The cut is marked done, since
    // this code no longer controls the rise.
    if (!s_track) {
        s_track = true;
        s_fly = false;
        s_cut_done = true;
        s_vx = s_vy = s_x_acc = s_y_acc = s_steer = 0;
    }
    const int x = player_x(ctx);
    const int y = player_y(ctx);
    const int dx = x - x0;
    s_steer = air_control(s_steer, pc_cfg_int("pf_vx_max", 512));
    const int w = move_88(0, s_steer, &s_x_acc);
    if (w != 0) {
        // Probes 8 px past the destination in the steering direction, at 2 and 16 px above y, so a
        // wall at foot or head height stops the steering.
        const int column = x + w + (w > 0 ? 8 : -8);
        if (solid(ctx, column, y - 2) || solid(ctx, column, y - 16)) {
            s_steer = 0;
            s_x_acc = 0;
            // Blocked: steering stops, but the game's own movement still becomes vx (dx 2 gives
            // 512).
            if (dx != 0) s_vx = dx * 256;
        } else {
            set_low_word(&ctx->d[1], x + w);
            // vx records the combined movement, so a hop that keeps vx carries this speed on.
            s_vx = dx * 256 + s_steer;
        }
    } else if (dx != 0) {
        s_vx = dx * 256 + s_steer;
    }
    // Once the game switches to its fall routine, own flight takes over at the next fall call,
    // keeping vx.
    if (lng(ctx, at(ctx->a[5], kState)) == kPfFallAddress) {
        s_fly = true;
        s_track = false;
    }
}

// Runs the routine and lightens or undoes the energy it took.
void damage_step(rt_context* ctx, uint32_t routine) {
    const uint16_t before = word(ctx, kEnergyWord);
    run_own(ctx, routine);
    // A gain or no change in energy is left as it is.
    const int loss = static_cast<int>(before) - static_cast<int>(word(ctx, kEnergyWord));
    if (loss <= 0) return;
    char mode[16];
    pc_cfg_string("fall_damage", "vanilla", mode, sizeof mode);
    if (strcasecmp(mode, "light") == 0) {
        // "light" takes half the loss, rounded up: a loss of 5 costs 3. "none" restores it all;
        // any other mode keeps the game's result.
        write16(ctx, kEnergyWord, static_cast<uint16_t>(before - (loss + 1) / 2));
    } else if (strcasecmp(mode, "none") == 0) {
        write16(ctx, kEnergyWord, before);
    }
}

bool reference_tile_blocks(const rt_context* ctx) {
    const uint32_t a5 = ctx->a[5];
    const int rx = sword(ctx, at(a5, kRefX));
    const int ry = sword(ctx, at(a5, kRefY));
    // A negative or unreadable reference point, tile or record counts as blocking, so no hop
    // starts.
    if (rx < 0 || ry < 0) return true;
    const auto tile = tile_at(ctx, rx, ry);
    if (!tile) return true;
    const auto record = read32(ctx, at(a5, kTileProperties + *tile));
    if (!record) return true;
    // Bit $10 of byte 4 in the tile's property record marks a tile that blocks.
    const auto flags = read(ctx, uint64_t{*record} + 4, 1);
    return !flags || (*flags & 0x10) != 0;
}

}  // namespace

int pc_platformer_on(void) { return pc_cfg_bool("platformer_physics", 0); }

int pf_vx_cap(const rt_context* ctx) {
    const int max = pc_cfg_int("pf_vx_max", 512);
    const uint32_t a5 = ctx->a[5];
    if (word(ctx, at(a5, kSpeedMode)) != 1) return max;
    int sum_a = 0;
    int sum_b = 0;
    for (int i = 0; i < kSpeedTableWords; ++i) {
        sum_a += sword(ctx, at(a5, kSpeedTableA + 2 * i));
        sum_b += sword(ctx, at(a5, kSpeedTableB + 2 * i));
    }
    // In speed mode 1 the cap scales by the table ratio: max 512 with sums 100 and 150 gives 768.
    // When sum_a is 0 or less, or not below sum_b, the cap stays at max.
    return sum_a > 0 && sum_a < sum_b ? static_cast<int>(int64_t{max} * sum_b / sum_a) : max;
}

void pf_reset(void) {
    s_fly = s_track = s_x_expect_valid = s_cut_done = s_fire_jump = s_roll = s_jump_prev = false;
    s_vx = s_vy = s_x_acc = s_y_acc = s_steer = s_x_expect = s_air_frames = s_d5 = 0;
}

void pf_flight_speeds(int* vx, int* vy) {
    *vx = s_vx;
    *vy = s_vy;
}

void native_pf_hop(rt_context* ctx) {
    const uint32_t prev = lng(ctx, at(ctx->a[5], kPrevState));
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override", "[pf] hop  prev=%08X fly=%d vy=%d\n", prev, s_fly ? 1 : 0,
                         s_vy);
    if (!physics_on(ctx)) return run_game_instead(ctx, kPfHopAddress);
    // From a grounded state: a fresh flight with vx from the stick. From an airborne state without
    // own flight: the tracked vx is kept only if tracking. During own flight: restarts only once
    // falling, keeping vx.
    if (!airborne(prev)) {
        flight_start(ctx, false);
    } else if (!s_fly) {
        flight_start(ctx, s_track);
    } else if (s_vy >= 0) {
        flight_start(ctx, true);
    }
    flight_rise(ctx);
}

void native_pf_lj(rt_context* ctx) {
    if (!physics_on(ctx)) return run_game_instead(ctx, kPfFireJumpAddress);
    flight_start(ctx, false);
    // Set after flight_start clears it, so the cut follows the fire button.
    s_fire_jump = true;
    flight_rise(ctx);
}

void native_pf_diag(rt_context* ctx) {
    if (!physics_on(ctx)) return run_game_instead(ctx, kPfDiagAddress);
    flight_start(ctx, false);
    flight_rise(ctx);
}

void native_pf_arc(rt_context* ctx) {
    if (!physics_on(ctx)) return run_game_instead(ctx, kPfArcAddress);
    track(ctx, kPfArcAddress);
}

void native_pf_longjump(rt_context* ctx) {
    if (!physics_on(ctx)) return run_game_instead(ctx, kPfLongJumpAddress);
    track(ctx, kPfLongJumpAddress);
}

void native_pf_fall(rt_context* ctx) {
    if (!physics_on(ctx)) return run_game_instead(ctx, kPfFallAddress);
    // Entered without own flight: a fall starts at vy 0 with the cut already done, no roll, and vx
    // from the stick.
    if (!s_fly) {
        s_fly = true;
        s_track = false;
        s_x_expect_valid = false;
        s_cut_done = true;
        s_vx = s_vy = s_x_acc = s_y_acc = s_steer = s_d5 = 0;
        s_roll = false;
        s_vx = start_vx(pf_vx_cap(ctx));
    }
    check_expected_x(ctx);
    ctx->d[4] &= ~kActionBit;

    const uint64_t counter_at = at(ctx->a[5], kFallCounter);
    // The fall counter rises by 2 per frame; once it passes 5 without a roll, D3's low word is set
    // to 0.
    const int counter = sword(ctx, counter_at) + 2;
    if (s_roll && s_fly) {
        flight_anim(ctx);
    } else if (counter > 5) {
        set_low_word(&ctx->d[3], 0);
    }
    write16(ctx, counter_at, static_cast<uint16_t>(counter));

    // Gravity is capped at pf_fall_max, 1024 by default, which is 4 px per frame.
    s_vy = std::min(s_vy + pc_cfg_int("pf_gravity", 60), pc_cfg_int("pf_fall_max", 1024));
    const int y = move_88(player_y(ctx), s_vy, &s_y_acc);
    set_low_word(&ctx->d[2], y);

    if (ctx->d[4] & kSideBit) {
        // The side routine runs for its other effects, but its change to x is undone, so only
        // steer_x moves x.
        const uint32_t d1 = ctx->d[1];
        rt_call(ctx, identity_of(ctx), kPfFallSideAddress);
        set_low_word(&ctx->d[1], low_word(d1));
    }
    // The carried object is held 6 px above the player's y while falling.
    if (ctx->d[4] & kCarryBit) set_carried_y(ctx, y - 6);
    steer_x(ctx);
}

void native_pf_landing_impact(rt_context* ctx) {
    // With physics off, the flight state is dropped, so turning physics back on starts from idle.
    if (!physics_on(ctx)) s_track = s_fly = false;
    damage_step(ctx, kPfLandingAddress);
}

void native_pf_collision(rt_context* ctx) {
    const bool on = physics_on(ctx);
    if (!on) s_track = s_fly = false;
    damage_step(ctx, kPfCollisionAddress);

    const bool hop = hw_get_hop() != 0;
    const bool j = hop || hw_joy_up();
    // The edge is updated on every call, even with physics off, so a held button never counts as a
    // fresh press later.
    const bool edge = j && !s_jump_prev;
    s_jump_prev = j;
    const uint64_t state_at = at(ctx->a[5], kState);
    const uint32_t state = lng(ctx, state_at);
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override", "[pf] trig j=%d edge=%d st=%08X\n", j ? 1 : 0, edge ? 1 : 0,
                         state);
    // Airborne states keep their flight state; only a grounded state with physics on goes on.
    if (!on || airborne(state)) return;
    s_track = false;
    s_fly = false;
    // Only a new hop press launches (up alone never does). It also needs state 0, a condition
    // other than 20, and a reference tile that does not block.
    if (edge && hop && state == 0 && word(ctx, at(ctx->a[5], kCondition)) != kConditionBlocked &&
        !reference_tile_blocks(ctx)) {
        write32(ctx, state_at, kPfHopAddress);
    }
}
