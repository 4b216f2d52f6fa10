/*
 * Computes SHA-256 digests of byte spans and of regular files. Sha256 takes bytes incrementally,
 * keeps any incomplete 64-byte block in a buffer and passes whole blocks to a compression function
 * fixed when the object is built. That function is the version using the processor's SHA
 * instructions when the CPU reports them and acceleration is allowed, and the portable version
 * otherwise; both update the same eight-word state. sha256_file opens the path without blocking,
 * refuses anything but a regular file, and feeds the hash in 64 KiB reads, reporting failures
 * through its error string. The detail functions let callers check and switch the accelerated
 * path.
 */
#include "kestov/content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Only defined on x86 builds; elsewhere the portable compression is the only one compiled.
#define KESTOV_SHA_X86 1
#endif

namespace kestov::content {
namespace {

constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t kInitialHash[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Bytes per compression block; update and finish both work in multiples of it.
constexpr std::size_t kBlock = 64;

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; every call passes a fixed
// value in that range.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads four bytes as one big-endian word, e.g. bytes 01 02 03 04 give 0x01020304.
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// One round. The eight working variables rotate roles from round to round instead of being moved, so only d and
// h change here.
inline void round_step(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d, std::uint32_t e,
                       std::uint32_t f, std::uint32_t g, std::uint32_t& h, std::uint32_t constant_plus_word) {
    // g ^ (e & (f ^ g)) takes each bit from f where e has a 1 and from g where e has a 0, without
    // a bitwise NOT.
    const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + constant_plus_word;
    // (a & b) | (c & (a | b)) sets each bit that is set in at least two of a, b and c.
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
    d += t1;
    h = t1 + t2;
}

inline std::uint32_t small_s0(std::uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
// small_s0 and small_s1 feed next_word; the three-rotation forms inside round_step are the
// per-round ones.
inline std::uint32_t small_s1(std::uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

// The schedule word for round t >= 16 in a ring of the last 16 words.
inline std::uint32_t next_word(std::uint32_t w[16], int t) {
    // Slot t & 15 still holds word t - 16 and is overwritten with word t; e.g. for t = 16, slot 0
    // is updated from slots 14, 9 and 1.
    w[t & 15] += small_s1(w[(t - 2) & 15]) + w[(t - 7) & 15] + small_s0(w[(t - 15) & 15]);
    return w[t & 15];
}

// data must hold count * 64 bytes; the state is updated in place after each block, so the same
// state can be fed further blocks later.
void blocks_portable(std::uint32_t state[8], const std::uint8_t* data, std::size_t count) {
    std::uint32_t w[16];
    for (; count > 0; --count, data += kBlock) {
        for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Each call passes the variables shifted one place, so after eight calls every role is
        // back where it started and the loop needs no moves between rounds.
        for (int t = 0; t < 16; t += 8) {
            round_step(a, b, c, d, e, f, g, h, kRoundConstants[t] + w[t]);
            round_step(h, a, b, c, d, e, f, g, kRoundConstants[t + 1] + w[t + 1]);
            round_step(g, h, a, b, c, d, e, f, kRoundConstants[t + 2] + w[t + 2]);
            round_step(f, g, h, a, b, c, d, e, kRoundConstants[t + 3] + w[t + 3]);
            round_step(e, f, g, h, a, b, c, d, kRoundConstants[t + 4] + w[t + 4]);
            round_step(d, e, f, g, h, a, b, c, kRoundConstants[t + 5] + w[t + 5]);
            round_step(c, d, e, f, g, h, a, b, kRoundConstants[t + 6] + w[t + 6]);
            round_step(b, c, d, e, f, g, h, a, kRoundConstants[t + 7] + w[t + 7]);
        }
        // Rounds 16 to 63 build their schedule words on the fly in the 16-word ring instead of
        // expanding all 64 first.
        for (int t = 16; t < 64; t += 8) {
            round_step(a, b, c, d, e, f, g, h, kRoundConstants[t] + next_word(w, t));
            round_step(h, a, b, c, d, e, f, g, kRoundConstants[t + 1] + next_word(w, t + 1));
            round_step(g, h, a, b, c, d, e, f, kRoundConstants[t + 2] + next_word(w, t + 2));
            round_step(f, g, h, a, b, c, d, e, kRoundConstants[t + 3] + next_word(w, t + 3));
            round_step(e, f, g, h, a, b, c, d, kRoundConstants[t + 4] + next_word(w, t + 4));
            round_step(d, e, f, g, h, a, b, c, kRoundConstants[t + 5] + next_word(w, t + 5));
            round_step(c, d, e, f, g, h, a, b, kRoundConstants[t + 6] + next_word(w, t + 6));
            round_step(b, c, d, e, f, g, h, a, kRoundConstants[t + 7] + next_word(w, t + 7));
        }
        // The block's result is added to the state it started from, not stored over it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef KESTOV_SHA_X86
// The same compression with the processor's SHA-256 instructions. They keep the working variables as two
// vectors, ABEF and CDGH, and take the message schedule four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_ni(std::uint32_t state[8], const std::uint8_t* data,
                                                               std::size_t count) {
    // Shuffle mask applied to each loaded 16 bytes so the words end up in the order load_be32
    // gives in the portable path.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // The shuffles, alignr and blend below rearrange the state's word order into the ABEF and CDGH
    // layout the round instruction takes; the same steps are undone after the loop.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, data += kBlock) {
        // Kept so the block's result can be added to the state it started from, as the portable
        // version does.
        const __m128i saved_abef = abef;
        const __m128i saved_cdgh = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
        }
        // Each group runs four rounds; w holds the last sixteen schedule words, four per vector,
        // and w[group & 3] still holds words t - 16 to t - 13 before being replaced.
        for (int group = 0; group < 16; ++group) {
            __m128i& current = w[group & 3];
            if (group >= 4) {
                // Words t..t+3 from t-16 (current), t-15.., t-7.. and t-2..: msg1 adds sigma0, msg2 adds sigma1.
                const __m128i& prev1 = w[(group + 3) & 3];  // t-4..t-1
                const __m128i& prev2 = w[(group + 2) & 3];  // t-8..t-5
                const __m128i& prev3 = w[(group + 1) & 3];  // t-12..t-9
                __m128i next = _mm_sha256msg1_epu32(current, prev3);
                next = _mm_add_epi32(next, _mm_alignr_epi8(prev1, prev2, 4));
                current = _mm_sha256msg2_epu32(next, prev1);
            }
            __m128i message =
                _mm_add_epi32(current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
            // Each rnds2 runs two rounds using only the low two words of message.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);  // the new A, B, E, F
            // Moves the upper two words of message into the low half for the next two rounds.
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);  // two rounds on: cdgh again holds C, D, G, H
        }
        abef = _mm_add_epi32(abef, saved_abef);
        cdgh = _mm_add_epi32(cdgh, saved_cdgh);
    }

    // Turns ABEF and CDGH back into the state's order before storing it, so both compression
    // functions leave the state laid out the same way.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

// CPUID leaf 1: ECX bit 9 SSSE3, bit 19 SSE4.1; leaf 7: EBX bit 29 SHA.
bool cpu_has_sha() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns false when leaf 1 is not supported, which counts as no SHA support.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool has_sse = (ecx & (1u << 9)) != 0 && (ecx & (1u << 19)) != 0;
    // __get_cpuid_count also fails when leaf 7 is beyond the highest leaf the CPU reports.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return has_sse && (ebx & (1u << 29)) != 0;
}
#else
bool cpu_has_sha() { return false; }
#endif

// Relaxed ordering suffices because the flag only decides which function a new Sha256 picks; a
// hash already built keeps its function.
std::atomic<bool> g_acceleration_allowed{true};

using BlockFunction = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t);

BlockFunction block_function() {
#ifdef KESTOV_SHA_X86
    // CPUID is queried once, on the first call, and the result is reused.
    static const bool has_sha = cpu_has_sha();
    if (has_sha && g_acceleration_allowed.load(std::memory_order_relaxed)) return blocks_sha_ni;
#endif
    return blocks_portable;
}

// Incremental SHA-256: whole blocks go straight from the caller's bytes, the rest waits in `pending`.
class Sha256 {
public:
    // compress_ is chosen once here, so switching acceleration afterwards does not affect this
    // object.
    Sha256() : compress_(block_function()) { std::memcpy(state_, kInitialHash, sizeof state_); }

    void update(const std::uint8_t* data, std::size_t size) {
        total_bytes_ += size;
        if (pending_size_ > 0) {
            // Example: with 10 bytes pending and 100 given, 54 complete the pending block, which
            // is compressed, and the remaining 46 are stored as the new pending bytes.
            const std::size_t take = std::min(size, kBlock - pending_size_);
            std::memcpy(pending_ + pending_size_, data, take);
            pending_size_ += take;
            data += take;
            size -= take;
            // The input ran out before the block filled; what was taken stays pending.
            if (pending_size_ < kBlock) return;
            compress_(state_, pending_, 1);
            pending_size_ = 0;
        }
        if (size >= kBlock) {
            // Whole blocks are compressed straight from the caller's memory without copying.
            compress_(state_, data, size / kBlock);
            data += size / kBlock * kBlock;
            size %= kBlock;
        }
        std::memcpy(pending_, data, size);
        pending_size_ = size;
    }

    Digest finish() {
        // The length is in bits and wraps modulo 2^64 for inputs of 2^61 bytes or more.
        const std::uint64_t bit_length = total_bytes_ * 8;
        std::uint8_t tail[2 * kBlock] = {};
        std::memcpy(tail, pending_, pending_size_);
        // pending_size_ is at most 63, so the marker byte always fits in the first block of tail.
        tail[pending_size_] = 0x80;
        // The length goes into the last 8 bytes of the first block that still has room for them.
        const std::size_t tail_size = pending_size_ + 1 + 8 <= kBlock ? kBlock : 2 * kBlock;
        // The length is written big-endian, lowest byte last.
        for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
        compress_(state_, tail, tail_size / kBlock);

        Digest digest;
        for (int i = 0; i < 8; ++i) {
            // Each state word goes out big-endian, so state_[0]'s top byte is digest[0].
            for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
        }
        return digest;
    }

private:
    BlockFunction compress_;
    std::uint32_t state_[8];
    std::uint8_t pending_[kBlock];
    std::size_t pending_size_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// Size of each read in sha256_file; any size works because update accepts partial blocks.
constexpr std::size_t kReadBuffer = 65536;

// Owns one file descriptor and closes it on destruction, so each early return in sha256_file
// closes the file; a negative value means the open failed and there is nothing to close.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Digest sha256(std::span<const std::byte> data) {
    Sha256 hash;
    hash.update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return hash.finish();
}

std::string sha256_hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (std::uint8_t byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

// On failure returns nullopt with error holding a message that includes the path; on success error
// is cleared.
std::optional<Digest> sha256_file(const std::filesystem::path& path, std::string& error) {
    // Non-blocking open: opening a FIFO must not wait for a writer before we can refuse it.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        error = "cannot open file for SHA-256: " + path.native();
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        error = "cannot read file for SHA-256: " + path.native();
        return std::nullopt;
    }
    // Directories, devices, FIFOs and sockets are refused after the open, using the type of the
    // file actually opened.
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file, refused for SHA-256: " + path.native();
        return std::nullopt;
    }

    Sha256 hash;
    std::vector<std::uint8_t> buffer(kReadBuffer);
    while (true) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        // A read of 0 bytes is end of file.
        if (got == 0) break;
        if (got < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            error = "cannot read file for SHA-256: " + path.native();
            return std::nullopt;
        }
        hash.update(buffer.data(), static_cast<std::size_t>(got));
    }
    error.clear();
    return hash.finish();
}

namespace detail {

// Reports what a hash created now would use: false when the CPU lacks SHA support or acceleration
// has been switched off.
bool sha256_accelerated() { return block_function() != blocks_portable; }

// Affects only Sha256 objects created after the call.
void set_sha256_acceleration(bool allowed) { g_acceleration_allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace detail

}  // namespace kestov::content
