/*
 * Replaces gameplay routines at fixed guest addresses (the input routine, the pickup gate, and
 * each pickup and interaction test) with wrappers that still run the game's routine through
 * rt_call. Before the call they adjust guest state or input latches, and afterwards they put them
 * back. The adjustments move the player's x into an interaction window, set or clear the
 * action-request bit, and force the fire, mouse and joystick latches. When pc_modern_any is false,
 * the routines run as the game's, with at most an x nudge. The register functions bind every
 * address in the TOLVERCAST_*_TESTS lists to its wrapper.
 */
#include "native/modern_controls.h"

#include <array>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "machine/input_latches.h"
#include "native/guest_ram.h"
#include "native/platformer_physics.h"

using namespace guest_ram;

// Counted each time a modern interact changes the first 8 bytes of the object at A0 around the
// routine's call.
uint64_t g_native_pickup_hits = 0;

namespace {

// Player data relative to A5.
constexpr int64_t kPlayerState = 0xF80;
constexpr int64_t kPlayerY = 0xF94;
constexpr int64_t kPlayerX = 0xF96;
constexpr int64_t kCarried = 0x1094;
constexpr int64_t kHands = 0x10AC;
constexpr uint16_t kActionRequest = 0x0020;
// A bit of D4 that the pickup gate clears.
constexpr uint32_t kPickupRequestBit = 1u << 14;

// An interaction window: where x is moved to, relative to the coordinate `ref` selects
// (0 the word at A0, 1 the low word of D0, 2 the word at A0 + 132).
struct XWindow {
    uint32_t routine;
    int offset;
    int width;
    int ref;
};

// For example, {$586D14, -4, 12, 0} with the word at A0 = 100 moves x into 96 to 108.
constexpr std::array<XWindow, 30> s_xwin = {{
    {0x586B1C, 4, 8, 0},   {0x586B2A, 4, 8, 0},  {0x586C10, 4, 8, 0},    {0x586C1E, 4, 8, 0},  {0x586D14, -4, 12, 0},
    {0x586E6C, 0, 16, 0},  {0x586ECC, 0, 16, 0}, {0x586F9C, 0, 9, 0},    {0x587006, 4, 8, 0},  {0x5870CE, 0, 16, 0},
    {0x5871F4, 0, 16, 0},  {0x587272, 3, 8, 0},  {0x58733A, 0, 12, 0},   {0x58743C, 0, 16, 0}, {0x5874FE, 0, 16, 0},
    {0x587554, 0, 16, 0},  {0x587616, 0, 16, 0}, {0x58766E, 0, 16, 0},   {0x5876C4, 0, 16, 0}, {0x589572, 0, 16, 0},
    {0x589642, -8, 16, 0}, {0x58A828, 8, 16, 0}, {0x58BF24, -32, 48, 0}, {0x595FE4, 4, 10, 0}, {0x595FF4, 4, 10, 1},
    {0x596064, 4, 10, 0},  {0x59610A, 4, 10, 0}, {0x597548, 0, 16, 0},   {0x597892, 4, 8, 0},  {0x59B0B0, -8, 20, 2},
}};

// The pickup intent fires once per interact press. An interaction may trigger once per hold;
// releasing interact re-arms both.
bool s_mm_intent_consumed = false;
bool s_interact_consumed = false;

// Each distinct routine is logged once, for at most 32 routines.
constexpr int kScanCapacity = 32;
std::array<uint32_t, kScanCapacity> s_scan_list{};
int s_scan_count = 0;

void run_game_routine(rt_context* ctx, uint32_t routine) { rt_call(ctx, identity_of(ctx), routine); }

// The latches the input override changes for one call, put back afterwards.
struct SavedLatches {
    int up = hw_joy_up();
    int down = hw_joy_down();
    int fire = hw_get_fire();
    int lmb = hw_get_mouse_lmb();
    int lmb_raw = hw_get_mouse_lmb_raw();

    void restore() const {
        hw_set_joy_up(up);
        hw_set_joy_down(down);
        hw_set_fire(fire);
        hw_set_mouse_lmb_raw(lmb_raw);
        hw_set_mouse_lmb_effective(lmb);
    }
};

void set_fire_and_lmb(int flag) {
    hw_set_fire(flag);
    hw_set_mouse_lmb_effective(flag);
}

void scan_interaction(const rt_context* ctx, uint32_t routine) {
    if (!pc_cfg_bool("interact_scan", 0)) return;
    for (int i = 0; i < s_scan_count; ++i)
        if (s_scan_list[i] == routine) return;
    if (s_scan_count >= kScanCapacity) return;
    s_scan_list[s_scan_count++] = routine;
    const uint32_t a0 = ctx->a[0];
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override", "[interact-scan] $%06X a0=%06X objX=%d objY=%d st4=%04X\n",
                         routine, a0, sword(ctx, at(a0, 2)), sword(ctx, at(a0, 0)), word(ctx, at(a0, 4)));
}

void interact_wide(rt_context* ctx, uint32_t routine, int extend, bool interaction) {
    if (interaction) scan_interaction(ctx, routine);
    const uint32_t a5 = ctx->a[5];
    const uint64_t state_at = at(a5, kPlayerState);
    const uint64_t x_at = at(a5, kPlayerX);
    const uint16_t state = word(ctx, state_at);
    const int32_t x = sword(ctx, x_at);
    const auto put_back = [&] {
        write16(ctx, state_at, state);
        write16(ctx, x_at, static_cast<uint16_t>(x));
    };

    // With no modern controls, x is nudged only when a reach is set and the game already requests
    // an action. Only x is put back afterwards.
    if (!pc_modern_any()) {
        if (extend > 0 && (state & kActionRequest) != 0) {
            const int32_t nx = nudged_px(ctx, routine, x, extend);
            write16(ctx, x_at, static_cast<uint16_t>(nx));
            const uint32_t a0 = ctx->a[0];
            tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override",
                                 "[interact-v] $%06X a0=%06X objX=%d objY=%d px=%d py=%d npx=%d\n", routine, a0,
                                 sword(ctx, at(a0, 0)), sword(ctx, at(a0, 2)), x, sword(ctx, at(a5, kPlayerY)), nx);
        }
        run_game_routine(ctx, routine);
        write16(ctx, x_at, static_cast<uint16_t>(x));
        return;
    }

    const bool interact = hw_get_interact() != 0;
    if (!interact) s_interact_consumed = false;
    // A pickup test runs with the request on every frame interact is held. An interaction test
    // does so only until one of them triggers.
    if (interact && (!interaction || !s_interact_consumed)) {
        write16(ctx, x_at, static_cast<uint16_t>(nudged_px(ctx, routine, x, extend)));
        write16(ctx, state_at, kActionRequest);
        const uint32_t a0 = ctx->a[0];
        const auto before0 = read32(ctx, at(a0, 0));
        const auto before1 = read32(ctx, at(a0, 4));
        run_game_routine(ctx, routine);
        put_back();
        // A trigger is detected by comparing the object's first two longwords before and after.
        // Reads that fail on both sides compare equal.
        if (read32(ctx, at(a0, 0)) != before0 || read32(ctx, at(a0, 4)) != before1) {
            if (interaction) s_interact_consumed = true;
            ++g_native_pickup_hits;
            tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override", "[interact] $%06X triggered (extend=%d)\n", routine,
                                 extend);
        }
        return;
    }

    // Otherwise the request bit survives only while vanilla fire is held. Without it the bit is
    // cleared, so the routine sees no action.
    if (hw_get_fire_vanilla() && (state & kActionRequest) != 0) {
        if (extend > 0) write16(ctx, x_at, static_cast<uint16_t>(nudged_px(ctx, routine, x, extend)));
    } else {
        write16(ctx, state_at, static_cast<uint16_t>(state & ~kActionRequest));
    }
    run_game_routine(ctx, routine);
    put_back();
}

void pkscan(rt_context* ctx, uint32_t routine, bool* logged) {
    if (!*logged) {
        *logged = true;
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override", "[pkscan] $%06X objX=%d objY=%d\n", routine,
                             sword(ctx, at(ctx->a[0], 2)), sword(ctx, at(ctx->a[0], 0)));
    }
    run_game_routine(ctx, routine);
}

}  // namespace

int interact_extend_px(void) {
    const int extend = pc_cfg_int("interact_extend", 0);
    return extend < 0 ? 0 : extend;
}

// The first window for the routine picks a reference c. x is left unchanged outside c - extend to
// c + 16 + extend, and is otherwise clamped into c + offset to c + offset + width. With offset 4,
// width 8, c 100 and extend 10, x 85 stays, 92 becomes 104 and 120 becomes 112. Routines with no
// window keep x.
int nudged_px(const rt_context* ctx, uint32_t routine, int x, int extend) {
    for (const XWindow& w : s_xwin) {
        if (w.routine != routine) continue;
        const uint32_t a0 = ctx->a[0];
        const int32_t c = w.ref == 1   ? low_word(ctx->d[0])
                          : w.ref == 2 ? sword(ctx, at(a0, 132))
                                       : sword(ctx, at(a0, 0));
        // Wide enough to hold any reach the setting gives (up to the int's limits) without overflow.
        const int64_t reach = extend;
        if (x < c - reach || x > c + 16 + reach) return x;
        if (x < c + w.offset) return c + w.offset;
        if (x > c + w.offset + w.width) return c + w.offset + w.width;
        return x;
    }
    return x;
}

// Bit 14 of the hands word.
int native_hands_full(const rt_context* ctx) { return (word(ctx, at(ctx->a[5], kHands)) >> 14) & 1; }

void native_gameplay_input(rt_context* ctx) {
    if (!pc_modern_any()) {
        run_game_routine(ctx, kGameplayInputAddress);
        return;
    }
    const bool down = hw_joy_down() != 0;
    const bool up = hw_joy_up() != 0;
    const bool left = hw_joy_left() != 0;
    const bool right = hw_joy_right() != 0;
    const bool carrying = word(ctx, at(ctx->a[5], kCarried)) != 0;
    const bool interact = hw_get_interact() != 0;
    const bool vanilla_fire = hw_get_fire_vanilla() != 0;

    // The drop intent needs interact with down, or the drop input. A pickup intent needs the first
    // frame of an interact press with no direction other than up held, and nothing carried.
    const bool drop_intent = (interact && down) || hw_get_drop() != 0;
    bool pickup_intent = false;
    if (interact) {
        pickup_intent = !down && !s_mm_intent_consumed && !carrying && !left && !right;
        s_mm_intent_consumed = true;
    } else {
        s_mm_intent_consumed = false;
    }
    // Fire or the left mouse button without interact, vanilla fire or any direction. It is
    // suppressed below so that the game does not act on it.
    const bool modern_fire =
        !interact && (hw_get_fire() || hw_get_mouse_lmb()) && !vanilla_fire && !down && !left && !right && !up;

    const SavedLatches saved;
    if (up || (hw_get_hop() && !pc_platformer_on())) hw_set_joy_up(1);
    // The first matching case wins. A pickup forces fire, and a drop while carrying forces fire
    // with down. A drop with empty hands releases down, while down alone or modern fire releases
    // fire.
    if (pickup_intent) {
        set_fire_and_lmb(1);
    } else if (drop_intent && carrying) {
        set_fire_and_lmb(1);
        if (!down) hw_set_joy_down(1);
    } else if (drop_intent) {
        if (down) hw_set_joy_down(0);
    } else if ((down && !vanilla_fire) || modern_fire) {
        set_fire_and_lmb(0);
    }
    run_game_routine(ctx, kGameplayInputAddress);
    // Restored straight after the call, so code that runs later sees the player's real latches.
    saved.restore();

    if (down || drop_intent) {
        tolvercast_log_write(TOLVERCAST_LOG_TRACE, "input", "drop f80=%04X int=%d down=%d carry=%d intent=%d",
                             word(ctx, at(ctx->a[5], kPlayerState)), interact, down, carrying, drop_intent);
    }
}

void native_mm_pickup_gate(rt_context* ctx) {
    const int interact = hw_get_interact();
    const int vanilla_fire = hw_get_fire_vanilla();
    if ((ctx->d[4] & kPickupRequestBit) != 0) {
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "override", "[mm] $57EA76 d4=%08X held=%d int=%d vfire=%d\n",
                             ctx->d[4], native_hands_full(ctx), interact, vanilla_fire);
    }
    // With modern controls on, the pickup request is cleared unless interact or vanilla fire is
    // held.
    if (pc_modern_any() && !interact && !vanilla_fire) ctx->d[4] &= ~kPickupRequestBit;
    run_game_routine(ctx, kPickupGateAddress);
}

// For each listed address, defines a pickup wrapper with a reach but no once-per-hold limit, and a
// scan wrapper. Each scan wrapper has its own static flag, so it logs only on its first call.
#define TOLVERCAST_DEFINE_PICKUP(a)                                                                     \
    void native_pickup_##a(rt_context* ctx) { interact_wide(ctx, 0x##a, interact_extend_px(), false); } \
    void pkscan_##a(rt_context* ctx) {                                                                  \
        static bool logged = false;                                                                     \
        pkscan(ctx, 0x##a, &logged);                                                                    \
    }
// Interaction wrappers pass true, so they scan and trigger only once per interact hold.
#define TOLVERCAST_DEFINE_INTERACT(a) \
    void native_interact_##a(rt_context* ctx) { interact_wide(ctx, 0x##a, interact_extend_px(), true); }
TOLVERCAST_PICKUP_TESTS(TOLVERCAST_DEFINE_PICKUP)
TOLVERCAST_INTERACT_TESTS(TOLVERCAST_DEFINE_INTERACT)

void pickup_register(void) {
    rt_register_override_gp(kPickupGateAddress, native_mm_pickup_gate);
#define TOLVERCAST_REGISTER_PICKUP(a) rt_register_override_gp(0x##a, native_pickup_##a);
    TOLVERCAST_PICKUP_TESTS(TOLVERCAST_REGISTER_PICKUP)
#undef TOLVERCAST_REGISTER_PICKUP
}

void interact_register(void) {
#define TOLVERCAST_REGISTER_INTERACT(a) rt_register_override_gp(0x##a, native_interact_##a);
    TOLVERCAST_INTERACT_TESTS(TOLVERCAST_REGISTER_INTERACT)
#undef TOLVERCAST_REGISTER_INTERACT
}

void pickup_register_scan(void) {
#define TOLVERCAST_REGISTER_SCAN(a) rt_register_override_gp(0x##a, pkscan_##a);
    TOLVERCAST_PICKUP_TESTS(TOLVERCAST_REGISTER_SCAN)
#undef TOLVERCAST_REGISTER_SCAN
}
