// Relocation of a loaded image by a table of big-endian longs in guest memory.
//
// The table holds, pass after pass and without gaps, blocks of: a long N, a long A, then N + 1
// offsets. Each pass starts a running value V at its base; a block adds A to V, then adds V to
// the long at target + o for every offset o.
#pragma once

#include <cstdint>

inline constexpr int kRelocBlocksPerPass = 2;

// Applies the table at `table` with one pass per base. 0, or -1 with a log line (category
// "disk") when the table or a relocated long would leave memory; nothing is changed then.
int image_relocate_span(uint8_t* mem, uint32_t mem_size, uint32_t table, uint32_t target, const uint32_t* bases,
                        int pass_count);
