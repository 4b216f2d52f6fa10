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

// A stream written by hand, in the order the decruncher reads it: whole bytes and bits, most
// significant bit first. Bits fill bytes that enter the stream when the decruncher first needs
// them; the first seven go into the initial bit buffer kept in the trailer.
class AtnStreamWriter {
public:
    void byte(uint8_t value);
    void bit(uint32_t value);
    void bits(uint64_t value, uint32_t count);  // count up to 64

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    // The initial buffer: its bits at the top, then the end marker.
    uint8_t initial_buffer() const { return static_cast<uint8_t>(initial_ | 0x80 >> initial_used_); }

private:
    static constexpr size_t kInitial = static_cast<size_t>(-1);
    std::vector<uint8_t> bytes_;
    size_t slot_ = kInitial;
    uint32_t capacity_ = 7;
    uint32_t used_ = 0;
    uint8_t initial_ = 0;
    uint32_t initial_used_ = 0;
};

// The trailer's distance tables: bases of the middle and far codes by match class (0-3 middle,
// 4-7 far) and extra-bit counts of the near, middle and far codes (0-3, 4-7, 8-11).
struct AtnDistanceTables {
    std::array<uint16_t, 8> bases;
    std::array<uint8_t, 12> bits;
};

// The tables every image of atn_crunch carries.
AtnDistanceTables atn_default_distance_tables();

// The image of a hand-written stream that unpacks to `unpacked_length` bytes after a first
// literal run of `first_literals`. The stream lies above the bytes it unpacks to, so no write
// can reach a stream byte not read yet.
std::vector<uint8_t> atn_image_of_stream(uint32_t unpacked_length, uint32_t first_literals,
                                         const AtnStreamWriter& stream, const AtnDistanceTables& tables,
                                         const AtnCrunchOptions& options = {});

enum class AtnDistanceCode { near, middle, far };

// A corrupt image for guest address `at`: one literal, then a match of `match` bytes (2 to 255)
// whose distance has `count` extra bits (64 to 255) through the given code. The distance is a
// number past any guest address, chosen so that, kept modulo 2^64, it would put the match's
// first source byte at guest address `source` (below the match) and the rest lower still. It
// unpacks to match + 1 bytes.
std::vector<uint8_t> atn_wrapping_distance_image(uint32_t at, uint32_t count, AtnDistanceCode code, uint32_t match,
                                                 uint32_t source);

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
