// Platformer physics: replacements of the game's jump and fall state routines that move the player
// natively with steerable, continuous physics while the setting platformer_physics is on, a jump
// trigger on the JUMP action, and the adjustable fall damage.
#pragma once

#include <cstdint>

#include "runtime/rt.h"

// State routines and the routines the replacements wrap.
inline constexpr uint32_t kPfFireJumpAddress = 0x579A62;
inline constexpr uint32_t kPfArcAddress = 0x579D52;
inline constexpr uint32_t kPfHopAddress = 0x579D84;
inline constexpr uint32_t kPfLongJumpAddress = 0x579DDC;
inline constexpr uint32_t kPfDiagAddress = 0x579E02;
inline constexpr uint32_t kPfFallAddress = 0x579F3A;
inline constexpr uint32_t kPfLandingAddress = 0x579F86;
inline constexpr uint32_t kPfCollisionAddress = 0x57A934;
inline constexpr uint32_t kPfJumpSoundAddress = 0x58656E;
inline constexpr uint32_t kPfFallSideAddress = 0x579A00;

// The setting platformer_physics (default false).
int pc_platformer_on(void);

void native_pf_hop(rt_context* ctx);
void native_pf_lj(rt_context* ctx);
void native_pf_diag(rt_context* ctx);
void native_pf_arc(rt_context* ctx);
void native_pf_longjump(rt_context* ctx);
void native_pf_fall(rt_context* ctx);
void native_pf_landing_impact(rt_context* ctx);
void native_pf_collision(rt_context* ctx);

// The horizontal speed cap in 8.8 pixels per frame for the game state of ctx.
int pf_vx_cap(const rt_context* ctx);

// Flight state back to idle, as at process start (tests).
void pf_reset(void);
// The flight's speeds in 8.8 pixels per frame (tests and diagnostics).
void pf_flight_speeds(int* vx, int* vy);
