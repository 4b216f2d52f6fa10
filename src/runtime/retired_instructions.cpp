/*
 * Formats the runtime's ring of retired instructions, copied oldest first into stack arrays,
 * either as info log lines or as text in a caller's buffer.
 */
#include "runtime/retired_instructions.h"

#include <cstdio>

#include "app/game_log.h"
#include "runtime/rt.h"

namespace {
constexpr int kRingEntries = 256;
constexpr int kEntriesPerLine = 8;
constexpr int kLineRoom = 16;  // "%06X %04X\n" and its terminator, with room to spare
}  // namespace

void pc_log_retired_instructions(const char* category) {
    uint32_t pcs[kRingEntries];
    uint16_t opcodes[kRingEntries];
    const int n = rt_insn_ring_entries(pcs, opcodes, kRingEntries);
    // Example: 20 entries give lines starting at 0, 8 and 16, and the last holds four entries.
    for (int first = 0; first < n; first += kEntriesPerLine) {
        char line[32 + kEntriesPerLine * 16];
        int used = std::snprintf(line, sizeof line, "retired[%d]:", first);
        for (int i = first; i < n && i < first + kEntriesPerLine; ++i) {
            used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), " %06X/%04X", pcs[i],
                                  static_cast<unsigned>(opcodes[i]));
        }
        tolvercast_log_write(TOLVERCAST_LOG_INFO, category, "%s", line);
    }
}

int pc_format_retired_instructions(char* buffer, int size) {
    // The buffer is not touched when it is rejected here.
    if (buffer == nullptr || size <= kLineRoom) return 0;
    uint32_t pcs[kRingEntries];
    uint16_t opcodes[kRingEntries];
    const int n = rt_insn_ring_entries(pcs, opcodes, kRingEntries);
    int used = 0;
    buffer[0] = '\0';
    // Each "%06X %04X\n" line is 12 characters for a 24-bit pc. Example: with size 40, lines are
    // written at used 0, 12 and 24 (16 left), then 4 remain and the loop stops, returning 36.
    for (int i = 0; i < n && size - used >= kLineRoom; ++i) {
        used += std::snprintf(buffer + used, static_cast<size_t>(size - used), "%06X %04X\n", pcs[i],
                              static_cast<unsigned>(opcodes[i]));
    }
    return used;
}
