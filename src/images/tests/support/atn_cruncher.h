// Test cruncher: writes "ATN!" (or "IMP!") images that atn_decrunch unpacks in place, so any data
// can go through a round trip and synthetic disks can hold crunched guest code.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "images/atn_decrunch.h"

// One step after the first literal run: a match (length 0 copies nothing) and the literal run
// that follows it. Distances count back from the byte being written (1 = the byte just written).
struct AtnStep {
    uint32_t match_length;
    uint32_t distance;
    uint32_t literals;
};

// A parse of the data as the decruncher walks it (from the end of the data to its start).
struct AtnParse {
    uint32_t first_literals = 0;
    std::vector<AtnStep> steps;
};

struct AtnCrunchOptions {
    uint32_t magic = kAtnMagic;
    // Leave one unread byte below the trailer (end flag clear) even when the stream's end is
    // already even; an odd stream end always gets it.
    bool pad_before_trailer = false;
};

// Which codes an image used: match lengths (2, 3, 4, 5, 6-13, whole byte), literal-run classes
// (by the match class before the run: short, middle, long), distance classes and end flag.
struct AtnCrunchStats {
    std::array<uint32_t, 6> length_codes{};
    std::array<std::array<uint32_t, 3>, 4> literal_codes{};
    std::array<uint32_t, 3> distance_codes{};
    bool end_flag_set = false;
    bool stream_above_output = false;  // incompressible data: the stream sits above the unpacked bytes
    uint32_t stream_bytes = 0;
};

// The longest distance of code 0 (near), 1 (middle) or 2 (far) for a match class, in
// the tables this cruncher writes: code k covers end(k - 1) + 1 to end(k).
uint32_t atn_distance_end(int match_class, int code);
// The longest literal run that can follow a match of the class.
uint32_t atn_literal_max(int match_class);

// Greedy parse of the data with the matches the default tables can reach.
AtnParse atn_parse(std::span<const uint8_t> data);

// The crunched image of the data for a given parse (which must reproduce the data).
std::vector<uint8_t> atn_crunch_parse(std::span<const uint8_t> data, const AtnParse& parse,
                                      const AtnCrunchOptions& options = {}, AtnCrunchStats* stats = nullptr);

// atn_crunch_parse(data, atn_parse(data), ...).
std::vector<uint8_t> atn_crunch(std::span<const uint8_t> data, const AtnCrunchOptions& options = {},
                                AtnCrunchStats* stats = nullptr);
