/*
 * Builds packed images that a backward decruncher unpacks from the data's last byte down to its
 * first, for tests and fuzz seeds. atn_parse picks a greedy parse of matches and literal runs. The
 * Encoder turns that parse into one stream of codes and raw literal bytes through AtnStreamWriter,
 * and assemble lays that stream out reversed between a header and a trailer. atn_crunch_parse uses
 * the read counts the Encoder records to decide whether the stream can share space with the
 * output, and places it above the output otherwise. atn_wrapping_distance_image skips the parse
 * and writes a hand-built stream whose distance field is at least 64 bits wide.
 */
#include "images/tests/support/atn_cruncher.h"

#include <algorithm>
#include <stdexcept>

#include "runtime/guest_bytes.h"

namespace {

// Literal-run extra bits, indexed cls for the short code, cls + 4 for the middle code (count - 2)
// and cls + 8 for the long code (count - kLiteralBase[cls]). For class 0, the short code covers
// 0-1, the middle code 2-5 and the long code 6-21.
constexpr uint8_t kLiteralBits[12] = {1, 1, 1, 1, 2, 3, 3, 4, 4, 5, 7, 14};
constexpr uint32_t kLiteralBase[4] = {6, 10, 10, 18};

// Distance tables written into every image: per match class, the extra bits of the near, middle
// and far classes; the bases make the three classes follow each other without gaps.
constexpr uint8_t kDistanceBits[12] = {4, 5, 6, 7, 6, 8, 9, 10, 8, 10, 12, 14};

// Bases are compared with distance - 1. With these bits, class 0's middle range starts at 16 and
// its far range at 16 + 64 = 80.
constexpr uint32_t distance_base(int index) {
    // index 0-3: start of the middle class; 4-7: start of the far class.
    return index < 4 ? 1u << kDistanceBits[index] : (1u << kDistanceBits[index - 4]) + (1u << kDistanceBits[index]);
}

// Exclusive end of distance - 1 for the class. Class 0 gives 80 + 256 = 336, so distances 1-336
// are allowed; class 3 gives the largest end, 17536.
constexpr uint32_t max_distance(int cls) { return distance_base(cls + 4) + (1u << kDistanceBits[cls + 8]); }

constexpr uint32_t max_literals(int cls) { return kLiteralBase[cls] + (1u << kLiteralBits[cls + 8]) - 1; }

constexpr uint32_t kMaxMatch = 255;
constexpr uint32_t kChainDepth = 256;

// Lengths 2, 3 and 4 take classes 0-2; every other length, including the 0 of an empty match,
// falls in class 3.
int match_class(uint32_t length) { return length >= 2 && length <= 4 ? static_cast<int>(length) - 2 : 3; }

// Encodes a parse step by step in decrunch order, appending codes and literal bytes to one stream,
// checking each match byte against the data and counting each code used in stats. For every output
// byte it records how many stream bytes existed when that byte was produced; unpacks_in_place
// reads these counts afterwards.
class Encoder {
public:
    Encoder(std::span<const uint8_t> data, AtnCrunchStats& stats) : data_(data), stats_(stats) {
        reads_before_write_.reserve(data.size());
    }

    // The data as the decruncher produces it: from its last byte down to its first.
    uint8_t reversed(size_t j) const { return data_[data_.size() - 1 - j]; }

    void literal_bytes(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            // A parse whose literals overrun the data throws instead of reading outside it.
            if (written_ >= data_.size()) throw std::invalid_argument("atn parse runs past the data");
            out_.byte(reversed(written_));
            reads_before_write_.push_back(static_cast<uint32_t>(out_.size()));
            ++written_;
        }
    }

    // The codes come in this order: length, literal count, distance, then the raw literal bytes.
    // The class of the length selects which literal and distance table entries apply.
    void step(const AtnStep& s) {
        const int cls = length_code(s.match_length);
        literal_code(s.literals, cls);
        distance_code(s.distance, cls);
        for (uint32_t i = 0; i < s.match_length; ++i) {
            // Each match byte is compared with the byte distance places back among those already
            // produced, so matches that overlap themselves are accepted. A length-0 match checks
            // nothing.
            if (written_ >= data_.size() || s.distance > written_ ||
                reversed(written_ - s.distance) != reversed(written_))
                throw std::invalid_argument("atn parse does not reproduce the data");
            // The count is taken after all of this step's codes are written, so it includes every
            // code byte the step added.
            reads_before_write_.push_back(static_cast<uint32_t>(out_.size()));
            ++written_;
        }
        literal_bytes(s.literals);
    }

    size_t written() const { return written_; }
    const AtnStreamWriter& stream() const { return out_; }
    const std::vector<uint32_t>& reads_before_write() const { return reads_before_write_; }

private:
    int length_code(uint32_t length) {
        if (length >= 2 && length <= 5) {
            // Unary code: length 2 writes the single bit 0, and length 5 writes 1110 in four bits.
            out_.bits(((1u << (length - 2)) - 1) << 1, length - 1);  // 0, 10, 110, 1110
            ++stats_.length_codes[length - 2];
        } else if (length >= 6 && length <= 13) {
            out_.bits(0x1E, 5);
            out_.bits(length - 6, 3);
            ++stats_.length_codes[4];
        } else if (length <= 255) {
            out_.bits(0x1F, 5);
            out_.byte(static_cast<uint8_t>(length));
            ++stats_.length_codes[5];
        } else {
            throw std::invalid_argument("atn match longer than 255 bytes");
        }
        return match_class(length);
    }

    void literal_code(uint32_t count, int cls) {
        if (count < (1u << kLiteralBits[cls])) {
            out_.bit(0);
            out_.bits(count, kLiteralBits[cls]);
            ++stats_.literal_codes[cls][0];
        } else if (count - 2 < (1u << kLiteralBits[cls + 4])) {
            out_.bits(2, 2);
            out_.bits(count - 2, kLiteralBits[cls + 4]);
            ++stats_.literal_codes[cls][1];
        } else if (count >= kLiteralBase[cls] && count <= max_literals(cls)) {
            out_.bits(3, 2);
            out_.bits(count - kLiteralBase[cls], kLiteralBits[cls + 8]);
            ++stats_.literal_codes[cls][2];
        } else {
            throw std::invalid_argument("atn literal run too long for its match class");
        }
    }

    void distance_code(uint32_t distance, int cls) {
        // d wraps when distance is 0, but the next line throws before d is used.
        const uint32_t d = distance - 1;
        if (distance == 0) throw std::invalid_argument("atn distance 0");
        // Example for class 0: distance 40 gives d = 39, which is past the near end 16 and below
        // 80. It gets the middle code 10 with 39 - 16 = 23 in six bits.
        if (d < (1u << kDistanceBits[cls])) {
            out_.bit(0);
            out_.bits(d, kDistanceBits[cls]);
            ++stats_.distance_codes[0];
        } else if (d < distance_base(cls + 4)) {
            out_.bits(2, 2);
            out_.bits(d - distance_base(cls), kDistanceBits[cls + 4]);
            ++stats_.distance_codes[1];
        } else if (d < max_distance(cls)) {
            out_.bits(3, 2);
            out_.bits(d - distance_base(cls + 4), kDistanceBits[cls + 8]);
            ++stats_.distance_codes[2];
        } else {
            throw std::invalid_argument("atn distance too far for its match class");
        }
    }

    std::span<const uint8_t> data_;
    AtnCrunchStats& stats_;
    AtnStreamWriter out_;
    size_t written_ = 0;
    std::vector<uint32_t> reads_before_write_;
};

// True when no byte written while unpacking lands on stream bytes not read yet, with the
// stream's lowest byte at `gap` (offsets from the image start).
bool unpacks_in_place(const std::vector<uint32_t>& reads_before_write, size_t length, size_t stream_bytes, size_t gap) {
    // The stream occupies [gap, top) with its first byte at top - 1, so after r bytes are read the
    // unread ones are [gap, top - r). Output byte j lands at length - 1 - j.
    const size_t top = gap + stream_bytes;
    for (size_t j = 0; j < reads_before_write.size(); ++j) {
        const size_t write = length - 1 - j;
        const size_t unread_end = top - reads_before_write[j];
        if (write >= gap && write < unread_end) return false;
    }
    return true;
}

// The image: header, `gap` bytes, the stream (its first byte highest), an unread pad byte when
// asked for, then the trailer.
std::vector<uint8_t> assemble(uint32_t length, uint32_t first_literals, const AtnStreamWriter& stream, size_t gap,
                              bool pad, const AtnDistanceTables& tables, uint32_t magic) {
    const std::vector<uint8_t>& bytes = stream.bytes();
    const size_t m = bytes.size();
    const size_t top = gap + m;
    const size_t trailer = top + (pad ? 1 : 0);

    std::vector<uint8_t> image(trailer + kAtnTrailerBytes, 0);
    for (size_t i = 0; i < m; ++i) image[top - 1 - i] = bytes[i];
    uint8_t* t = image.data() + trailer;
    // These copies run before the header is written below. The trailer therefore keeps the first
    // twelve image bytes, which can hold stream bytes when the stream reaches the image start;
    // they are stored with the three longs in reverse order.
    for (int i = 0; i < 4; ++i) {
        t[i] = image[8 + i];
        t[4 + i] = image[4 + i];
        t[8 + i] = image[i];
    }
    guest_put32(t + 12, first_literals);
    // The end flag 0x80 is set only when no pad byte sits between the stream and the trailer.
    t[16] = pad ? 0x00 : 0x80;
    t[17] = stream.initial_buffer();
    for (int i = 0; i < 8; ++i) guest_put16(t + 18 + 2 * i, tables.bases[i]);
    for (int i = 0; i < 12; ++i) t[34 + i] = tables.bits[i];
    guest_put32(image.data(), magic);
    guest_put32(image.data() + 4, length);
    guest_put32(image.data() + 8, static_cast<uint32_t>(trailer));
    return image;
}

}  // namespace

void AtnStreamWriter::byte(uint8_t value) { bytes_.push_back(value); }

void AtnStreamWriter::bit(uint32_t value) {
    // When the current bit buffer is full, a new one opens at the stream's current end, so raw
    // bytes written while it fills come after it. Until that first happens, bits go into the
    // initial buffer kept in the trailer.
    if (used_ == capacity_) {
        slot_ = bytes_.size();
        bytes_.push_back(0);
        capacity_ = 8;
        used_ = 0;
    }
    if (value) {
        uint8_t& target = slot_ == kInitial ? initial_ : bytes_[slot_];
        // Bits fill each buffer from the top down: the first bit is 0x80.
        target = static_cast<uint8_t>(target | 0x80 >> used_);
    }
    ++used_;
    if (slot_ == kInitial) ++initial_used_;
}

void AtnStreamWriter::bits(uint64_t value, uint32_t count) {
    // The count bits are written most significant first.
    for (uint32_t i = count; i-- > 0;) bit(static_cast<uint32_t>(value >> i & 1));
}

AtnDistanceTables atn_default_distance_tables() {
    AtnDistanceTables tables{};
    for (int i = 0; i < 8; ++i) tables.bases[i] = static_cast<uint16_t>(distance_base(i));
    for (int i = 0; i < 12; ++i) tables.bits[i] = kDistanceBits[i];
    return tables;
}

std::vector<uint8_t> atn_image_of_stream(uint32_t unpacked_length, uint32_t first_literals,
                                         const AtnStreamWriter& stream, const AtnDistanceTables& tables,
                                         const AtnCrunchOptions& options) {
    const size_t m = stream.size();
    // Making gap at least unpacked_length keeps the whole stream above the output, so no in-place
    // check is needed. Short streams are lifted until top reaches kAtnHeaderBytes.
    const size_t gap = std::max<size_t>(unpacked_length, m < kAtnHeaderBytes ? kAtnHeaderBytes - m : 0);
    // An odd stream end gets a pad byte, so the trailer lands at an even offset.
    const bool pad = options.pad_before_trailer || ((gap + m) & 1);
    return assemble(unpacked_length, first_literals, stream, gap, pad, tables, options.magic);
}

std::vector<uint8_t> atn_wrapping_distance_image(uint32_t at, uint32_t count, AtnDistanceCode code, uint32_t match,
                                                 uint32_t source) {
    if (count < 64 || count > 255 || match < 2 || match > 255) throw std::invalid_argument("atn wrapping distance");
    const int cls = match_class(match);
    const int k = static_cast<int>(code);
    AtnDistanceTables tables = atn_default_distance_tables();
    // Only the chosen code's bit count for this class is replaced; the bases and other entries
    // keep their defaults.
    tables.bits[cls + 4 * k] = static_cast<uint8_t>(count);
    const uint64_t base = k == 0 ? 0 : tables.bases[cls + 4 * (k - 1)];

    const uint32_t length = match + 1;
    const uint32_t out = at + length - 1;  // below the literal: where the match starts writing
    // The source must lie below out - 1, the first byte the match writes. The distance counted
    // from there is therefore negative and is expressed only modulo 2^64.
    if (source >= out - 1) throw std::invalid_argument("atn wrapping distance: source not below the match");
    AtnStreamWriter s;
    // This is the single first literal (first_literals is 1 below), written as a raw byte before
    // any bits.
    s.byte(0x42);
    if (match == 2) {
        s.bit(0);
    } else {
        s.bits(0x1F, 5);
        s.byte(static_cast<uint8_t>(match));
    }
    // Every class has one short literal bit, so 00 is the short code with count 0.
    s.bits(0, 2);  // no literals after the match
    if (k == 0) {
        s.bit(0);
    } else {
        s.bits(k == 1 ? 2 : 3, 2);
    }
    const uint64_t distance = uint64_t{source} - (out - 1);  // modulo 2^64
    // The field is count bits wide: count - 64 leading one bits, then the low 64 bits of distance
    // - 1 - base.
    for (uint32_t i = 64; i < count; ++i) s.bit(1);
    s.bits(distance - 1 - base, 64);
    return atn_image_of_stream(length, 1, s, tables);
}

uint32_t atn_distance_end(int match_class, int code) {
    // Exclusive ends of distance - 1 for each code; class 0 gives 16, 80 and 336.
    return code == 0   ? distance_base(match_class)
           : code == 1 ? distance_base(match_class + 4)
                       : max_distance(match_class);
}

uint32_t atn_literal_max(int match_class) { return max_literals(match_class); }

AtnParse atn_parse(std::span<const uint8_t> data) {
    const size_t n = data.size();
    auto r = [&](size_t j) { return data[n - 1 - j]; };
    AtnParse parse;
    // Hash chains over two-byte keys of the reversed data. head holds the latest position for each
    // key and prev links each position to the earlier one with the same key; positions are
    // inserted in increasing order.
    std::vector<int32_t> head(65536, -1);
    std::vector<int32_t> prev(n, -1);
    auto insert = [&](size_t j) {
        // The last byte has no following byte to pair with, so it never starts a chain entry.
        if (j + 1 >= n) return;
        const uint32_t key = static_cast<uint32_t>(r(j)) << 8 | r(j + 1);
        prev[j] = head[key];
        head[key] = static_cast<int32_t>(j);
    };

    uint32_t pending = 0;
    bool first = true;
    AtnStep current{};
    // The first run becomes first_literals; every later run belongs to the match before it.
    // Example: 30 literals after a length-2 match (class 0 allows at most 21) give that step 21
    // and add an empty step {0, 1, 9}.
    auto close_run = [&](uint32_t run) {
        if (first) {
            parse.first_literals = run;
            first = false;
            return;
        }
        // A run too long for the match before it goes on after empty matches.
        const int cls = match_class(current.match_length);
        uint32_t part = std::min(run, max_literals(cls));
        current.literals = part;
        parse.steps.push_back(current);
        run -= part;
        while (run > 0) {
            part = std::min(run, max_literals(3));
            parse.steps.push_back({0, 1, part});
            run -= part;
        }
    };

    size_t j = 0;
    while (j < n) {
        uint32_t best_length = 0;
        uint32_t best_distance = 0;
        if (j + 1 < n) {
            const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, n - j));
            const uint32_t key = static_cast<uint32_t>(r(j)) << 8 | r(j + 1);
            uint32_t depth = 0;
            // Chain entries come from older positions, so distance only grows along the chain. The
            // walk stops past the largest class range, which is class 3's, or after kChainDepth
            // entries.
            for (int32_t i = head[key]; i >= 0 && depth < kChainDepth; i = prev[i], ++depth) {
                const uint32_t distance = static_cast<uint32_t>(j - i);
                if (distance > max_distance(3)) break;
                // The key holds both bytes exactly, so every chain entry already matches two
                // bytes. Extending the match may read into the bytes being matched, which gives
                // overlapping matches.
                uint32_t length = 2;
                while (length < limit && r(i + length) == r(j + length)) ++length;
                // A longer match replaces the best only if its own class reaches the distance. At
                // distance 400, length 2 is refused because class 0 ends at 336, while length 5 is
                // taken.
                if (length > best_length && distance <= max_distance(match_class(length))) {
                    best_length = length;
                    best_distance = distance;
                    if (length == limit) break;
                }
            }
        }
        if (best_length >= 2) {
            close_run(pending);
            pending = 0;
            current = {best_length, best_distance, 0};
            // Every position the match covers enters the chains, so later matches can start inside
            // this one.
            for (uint32_t k = 0; k < best_length; ++k) insert(j + k);
            j += best_length;
        } else {
            insert(j);
            ++pending;
            ++j;
        }
    }
    // Empty data yields first_literals 0 and no steps.
    close_run(pending);
    return parse;
}

std::vector<uint8_t> atn_crunch_parse(std::span<const uint8_t> data, const AtnParse& parse,
                                      const AtnCrunchOptions& options, AtnCrunchStats* stats_out) {
    AtnCrunchStats stats;
    Encoder encoder(data, stats);
    encoder.literal_bytes(parse.first_literals);
    for (const AtnStep& step : parse.steps) encoder.step(step);
    if (encoder.written() != data.size()) throw std::invalid_argument("atn parse does not cover the data");

    const std::vector<uint8_t>& stream = encoder.stream().bytes();
    const size_t length = data.size();
    const size_t m = stream.size();
    // The stream is first placed at the image start, lifted only enough for top to reach
    // kAtnHeaderBytes.
    size_t gap = m < kAtnHeaderBytes ? kAtnHeaderBytes - m : 0;
    if (!unpacks_in_place(encoder.reads_before_write(), length, m, gap)) {
        // Data that does not shrink: put the whole stream above the bytes it unpacks to.
        gap = std::max(gap, length);
        stats.stream_above_output = true;
    }
    const bool pad = options.pad_before_trailer || ((gap + m) & 1);
    const std::vector<uint8_t> image = assemble(static_cast<uint32_t>(length), parse.first_literals, encoder.stream(),
                                                gap, pad, atn_default_distance_tables(), options.magic);
    // The end flag is recorded as set exactly when no pad byte was placed.
    stats.end_flag_set = pad == 0;
    stats.stream_bytes = static_cast<uint32_t>(m);
    if (stats_out) *stats_out = stats;
    return image;
}

std::vector<uint8_t> atn_crunch(std::span<const uint8_t> data, const AtnCrunchOptions& options, AtnCrunchStats* stats) {
    return atn_crunch_parse(data, atn_parse(data), options, stats);
}
