// Modern controls and the wider interaction range: gameplay overrides that map the INTERACT, DROP
// and JUMP actions onto the joystick and fire latches around one call of the game's input
// routine, and that widen the game's pick-up and interaction tests by moving the player's x into
// each test's window for the duration of the test.
#pragma once

#include <cstdint>

#include "runtime/rt.h"

// The 19 pick-up tests and the 12 interaction tests, by address.
// clang-format off
#define TOLVERCAST_PICKUP_TESTS(X)                                                                  \
    X(586B1C) X(586B2A) X(586C10) X(586C1E) X(586D14) X(586E6C) X(586ECC) X(586F9C) X(587006)      \
    X(5870CE) X(5871F4) X(587272) X(58733A) X(58743C) X(5874FE) X(587554) X(587616) X(58766E)      \
    X(5876C4)
#define TOLVERCAST_INTERACT_TESTS(X)                                                                \
    X(589572) X(589642) X(58A828) X(58BCF2) X(58BF24) X(595FE4) X(595FF4) X(596064) X(59610A)      \
    X(597548) X(597892) X(59B0B0)
// clang-format on

inline constexpr uint32_t kGameplayInputAddress = 0x57DEAC;
inline constexpr uint32_t kPickupGateAddress = 0x57EA76;

// Extra horizontal reach for pick-ups and interactions, in pixels (setting interact_extend,
// default 0; a negative value counts as 0).
int interact_extend_px(void);

// The window rule: x moved into the routine's window when it lies within reach of the object's
// reference coordinate (read from the registers and the object record of ctx); x unchanged for a
// routine without a window.
int nudged_px(const rt_context* ctx, uint32_t routine, int x, int extend);

// Bit 14 of the hands word at A5 + $10AC (the hands are full).
int native_hands_full(const rt_context* ctx);

void native_gameplay_input(rt_context* ctx);
void native_mm_pickup_gate(rt_context* ctx);

#define TOLVERCAST_DECLARE_PICKUP(a)         \
    void native_pickup_##a(rt_context* ctx); \
    void pkscan_##a(rt_context* ctx);
#define TOLVERCAST_DECLARE_INTERACT(a) void native_interact_##a(rt_context* ctx);
TOLVERCAST_PICKUP_TESTS(TOLVERCAST_DECLARE_PICKUP)
TOLVERCAST_INTERACT_TESTS(TOLVERCAST_DECLARE_INTERACT)
#undef TOLVERCAST_DECLARE_PICKUP
#undef TOLVERCAST_DECLARE_INTERACT

// Registrations for the gameplay image: the gate and the 19 pick-up handlers; the 12 interaction
// handlers; or, instead of all of them, the 19 pick-up scan handlers.
void pickup_register(void);
void interact_register(void);
void pickup_register_scan(void);

// Triggered tests since process start.
extern uint64_t g_native_pickup_hits;
