#include "images/atn_decrunch.h"

#include <algorithm>

#include "app/game_log.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace {

// Extra bits of the literal run that follows a match, by match class and run class.
constexpr uint8_t kLiteralBits[12] = {1, 1, 1, 1, 2, 3, 3, 4, 4, 5, 7, 14};
// Base of the third literal-run class, by match class.
constexpr uint8_t kLiteralBase[4] = {6, 10, 10, 18};

// The backwards reader of the packed stream: whole bytes and a bit buffer refilled from them.
// Every step is checked against the low end of memory, so a corrupt stream stops at address 0.
class PackedReader {
public:
    PackedReader(const uint8_t* mem, uint32_t start, uint8_t bit_buffer) : mem_(mem), next_(start), bits_(bit_buffer) {}

    bool failed() const { return failed_; }
    uint32_t position() const { return next_; }

    uint8_t byte() {
        if (next_ == 0) {
            failed_ = true;
            return 0;
        }
        return mem_[--next_];
    }

    // The buffer keeps its unread bits at the top above a 1 bit that marks their end.
    uint32_t bit() {
        uint32_t out = bits_ >> 7;
        bits_ = static_cast<uint8_t>(bits_ << 1);
        if (bits_ != 0) return out;
        uint8_t fresh = byte();
        bits_ = static_cast<uint8_t>(fresh << 1 | 1);
        return fresh >> 7;
    }

    // Most significant bit first. A count byte may ask for up to 255 bits: the value stops
    // growing at kFar, which lies past every guest address, so no sum built on it can wrap.
    uint64_t bits(uint32_t count) {
        uint64_t value = 0;
        for (uint32_t i = 0; i < count && !failed_; ++i) value = std::min(value << 1 | bit(), kFar);
        return value;
    }

    static constexpr uint64_t kFar = uint64_t{1} << 32;

private:
    const uint8_t* mem_;
    uint32_t next_;
    uint8_t bits_;
    bool failed_ = false;
};

uint32_t fail(uint32_t p, const char* what, uint64_t address) {
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk", "decrunch at $%06X: %s ($%06llX)", p, what,
                         static_cast<unsigned long long>(address));
    return 0;
}

}  // namespace

uint64_t atn_stream_bytes(const uint8_t* header) {
    const uint32_t magic = guest_get32(header);
    if (magic != kAtnMagic && magic != kImpMagic) return 0;
    return uint64_t{guest_get32(header + 8)} + kAtnTrailerBytes;
}

uint32_t atn_decrunch_span(uint8_t* mem, uint32_t mem_size, uint32_t p) {
    if (mem == nullptr) return 0;
    if (uint64_t{p} + 4 > mem_size) return 0;
    const uint32_t magic = guest_get32(mem + p);
    if (magic != kAtnMagic && magic != kImpMagic) return 0;
    if (uint64_t{p} + kAtnHeaderBytes > mem_size) return fail(p, "header leaves guest memory", p);

    const uint32_t length = guest_get32(mem + p + 4);
    const uint64_t trailer = uint64_t{p} + guest_get32(mem + p + 8);
    if (trailer + kAtnTrailerBytes > mem_size) return fail(p, "trailer leaves guest memory", trailer);
    if (uint64_t{p} + length > mem_size) return fail(p, "unpacked data leaves guest memory", uint64_t{p} + length);

    // The trailer first: the header took the place of the stream's first 12 bytes.
    const uint8_t* t = mem + trailer;
    uint8_t restored[12];
    for (int i = 0; i < 12; ++i) restored[i] = t[i];
    uint32_t literals = guest_get32(t + 12);
    const uint8_t end_flag = t[16];
    const uint8_t bit_buffer = t[17];
    uint32_t distance_base[8];
    uint8_t distance_bits[12];
    for (int i = 0; i < 8; ++i) distance_base[i] = guest_get16(t + 18 + 2 * i);
    for (int i = 0; i < 12; ++i) distance_bits[i] = t[34 + i];
    for (int i = 0; i < 4; ++i) {
        mem[p + 8 + i] = restored[i];
        mem[p + 4 + i] = restored[4 + i];
        mem[p + i] = restored[8 + i];
    }

    const uint32_t start = static_cast<uint32_t>((end_flag & 0x80) || trailer == 0 ? trailer : trailer - 1);
    PackedReader in(mem, start, bit_buffer);
    uint32_t out = p + length;

    for (;;) {
        // A run longer than what lies below either pointer would leave memory: refuse it whole.
        if (literals > in.position()) return fail(p, "packed stream leaves guest memory", in.position());
        if (literals > out) return fail(p, "unpacked data leaves guest memory", out);
        for (; literals > 0; --literals) mem[--out] = in.byte();
        if (out <= p) return length;

        uint32_t match = 2;
        uint32_t cls = 0;
        if (in.bit()) {
            match = 3;
            cls = 1;
            if (in.bit()) {
                match = 4;
                cls = 2;
                if (in.bit()) {
                    match = 5;
                    cls = 3;
                    if (in.bit()) {
                        match = in.bit() ? in.byte() : 6 + static_cast<uint32_t>(in.bits(3));
                    }
                }
            }
        }

        if (!in.bit()) {
            literals = static_cast<uint32_t>(in.bits(kLiteralBits[cls]));
        } else if (!in.bit()) {
            literals = 2 + static_cast<uint32_t>(in.bits(kLiteralBits[cls + 4]));
        } else {
            literals = kLiteralBase[cls] + static_cast<uint32_t>(in.bits(kLiteralBits[cls + 8]));
        }

        uint64_t distance = 1;
        if (!in.bit()) {
            distance += in.bits(distance_bits[cls]);
        } else if (!in.bit()) {
            distance += distance_base[cls] + in.bits(distance_bits[cls + 4]);
        } else {
            distance += distance_base[cls + 4] + in.bits(distance_bits[cls + 8]);
        }
        if (in.failed()) return fail(p, "packed stream leaves guest memory", in.position());

        if (match == 0) continue;
        if (out < match) return fail(p, "unpacked data leaves guest memory", out);
        // The copy reads from out - 1 + distance down to out - match + distance; the distance is at
        // least 1, so only the highest byte can leave memory.
        const uint64_t highest_source = uint64_t{out} - 1 + distance;
        if (highest_source >= mem_size) return fail(p, "match source leaves guest memory", highest_source);
        // Byte by byte, so an overlapping match repeats what it has just written.
        for (uint32_t i = 0; i < match; ++i, --out) mem[out - 1] = mem[out - 1 + distance];
    }
}

uint32_t atn_decrunch(uint32_t p) { return atn_decrunch_span(g_mem, kRtGuestRamSize, p); }
