/*
 * Handles a guest jump into the exception vector table: it logs an error with the pc, logs nine
 * stack longwords around A7, logs the retired-instruction ring, then ends the guest call instead
 * of returning into guest code.
 */
#include "native/trap_guard.h"

#include <cstdio>

#include "app/game_log.h"
#include "runtime/retired_instructions.h"

void pc_trap_vector_execution(rt_context* ctx) {
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game",
                         "guest jumped into the exception vector table (pc=$%06X) — a wild RTS or jump; the ring "
                         "below ends at the culprit",
                         rt_get_pc());
    const uint32_t a7 = ctx->a[7];
    char line[160];
    int used = std::snprintf(line, sizeof line, "stack a7=$%06X:", a7);
    for (int i = 0; i < 9; ++i) {
        // The window runs from A7-16 to A7+16 in steps of 4, so the fifth entry is A7 itself and
        // gets the '>' mark.
        const uint32_t address = a7 - 16 + static_cast<uint32_t>(i) * 4;
        used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), " %s%08X", address == a7 ? ">" : "",
                              rt_read32(ctx, address));
    }
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game", "%s", line);
    pc_log_retired_instructions("game");
    rt_exit_to_host(ctx);
}
