/*
 * Checks, then applies, a relocation table held in guest memory. walk reads the table's longs
 * through next_long and bounds every table read and every patched long against mem_size, logging
 * the first fault it meets. image_relocate_span runs walk twice: a dry run with apply false, then
 * the applying run. A table that goes wrong in a later pass therefore changes nothing, even though
 * earlier blocks would have been fine.
 */
#include "images/image_relocation.h"

#include "app/game_log.h"
#include "runtime/guest_bytes.h"

namespace {

// Walks the table; with `apply` false it only checks that every access stays in memory.
bool walk(uint8_t* mem, uint32_t mem_size, uint32_t table, uint32_t target, const uint32_t* bases, int pass_count,
          bool apply) {
    // Kept in 64 bits so that table + 4 * n, and the block-size check below, cannot wrap past 2^32
    // and slip under mem_size.
    uint64_t at = table;
    auto runs_past = [&] {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk", "relocation table at $%06X runs past guest memory", table);
        return false;
    };
    auto next_long = [&](uint32_t& out) {
        if (at + 4 > mem_size) return runs_past();
        out = guest_get32(mem + at);
        at += 4;
        return true;
    };
    for (int pass = 0; pass < pass_count; ++pass) {
        uint32_t value = bases[pass];
        for (int block = 0; block < kRelocBlocksPerPass; ++block) {
            uint32_t last = 0;
            uint32_t displacement = 0;
            if (!next_long(last) || !next_long(displacement)) return false;
            // V carries across the blocks of a pass. With base $577000, a first block with A = 0
            // adds $577000 to its longs; a second block with A = $10 then adds $577010.
            value += displacement;
            // Checks the whole block's offsets before any of them is read, so a block count of
            // $FFFFFFFF fails at once. last + 1 is taken in 64 bits, because in 32 bits it would
            // wrap to 0.
            if (at + (uint64_t{last} + 1) * 4 > mem_size) return runs_past();
            for (uint64_t i = 0; i <= last; ++i) {
                uint32_t offset = 0;
                if (!next_long(offset)) return false;
                // Example: target $577000 + offset $288FFD = $7FFFFD, which passes a plain
                // "address < size" check, but its long ends at $800001 and is refused.
                const uint64_t address = uint64_t{target} + offset;
                if (address + 4 > mem_size) {
                    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk",
                                         "relocation table at $%06X: offset $%08X leaves guest memory", table, offset);
                    return false;
                }
                if (apply) guest_put32(mem + address, guest_get32(mem + address) + value);
            }
        }
    }
    return true;
}

}  // namespace

int image_relocate_span(uint8_t* mem, uint32_t mem_size, uint32_t table, uint32_t target, const uint32_t* bases,
                        int pass_count) {
    if (mem == nullptr) return -1;
    if (!walk(mem, mem_size, table, target, bases, pass_count, false)) return -1;
    // The result is not checked, because the dry run has already passed every read and write this
    // run makes.
    walk(mem, mem_size, table, target, bases, pass_count, true);
    return 0;
}
