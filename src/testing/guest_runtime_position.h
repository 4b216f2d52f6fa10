// Putting the real guest runtime where a machine test needs it: guest words in its RAM, its clock
// at a given cycle, and its pc, last instruction and active call at a given guest address.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "app/game_log.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

inline void test_put16(uint32_t address, uint16_t value) { guest_put16(g_mem + address, value); }
inline uint16_t test_get16(uint32_t address) { return guest_get16(g_mem + address); }

// Guest time never runs backwards: a test that needs an earlier position starts a fresh runtime.
inline void advance_guest_clock_to(uint64_t cycles) {
    const uint64_t now = rt_get_guest_cycles();
    ASSERT_LE(now, cycles) << "guest time cannot go back";
    rt_add_guest_cycles(cycles - now);
}

// A guest call of `address` whose native function hands back to the host at once: the runtime's
// pc, last instruction and active call are `address` afterwards; guest time does not move. The
// call's own debug line stays out of the log a test may be capturing.
inline void enter_guest_call_at(uint32_t address) {
    rt_register_override(address, [](rt_context* ctx) { rt_exit_to_host(ctx); });
    rt_context ctx{};
    rt_context_bind(&ctx);
    const uint64_t before = rt_get_guest_cycles();
    const int level = tolvercast_log_level();
    if (level < TOLVERCAST_LOG_INFO) tolvercast_log_set_level(TOLVERCAST_LOG_INFO);
    rt_call(&ctx, TolvercastImageIdentity{ctx.image_kind, ctx.image_generation}, address);
    tolvercast_log_set_level(level);
    ASSERT_EQ(rt_get_pc(), address);
    ASSERT_EQ(rt_get_last_insn(), address);
    ASSERT_EQ(rt_get_active_call_address(), address);
    ASSERT_EQ(rt_get_guest_cycles(), before);
}
