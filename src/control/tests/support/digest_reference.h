// The lockstep's region digest written out on its own, the way a driver computes it from a dump:
// for the tests and the test driver to check the program's digests against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace control_test {

inline constexpr uint64_t kReferenceSeed = 0x14650FB0739D0383ull;

// Folds bytes [begin, end) of memory into x: 8-byte little-endian words, then single bytes.
inline void reference_fold(uint64_t& x, const uint8_t* memory, size_t begin, size_t end) {
    size_t at = begin;
    for (; at + 8 <= end; at += 8) {
        uint64_t w = 0;
        for (int i = 7; i >= 0; --i) w = w << 8 | memory[at + static_cast<size_t>(i)];
        x ^= w;
        x *= 0x100000001B3ull;
        x ^= x >> 29;
    }
    for (; at < end; ++at) {
        x ^= memory[at];
        x *= 0x100000001B3ull;
    }
}

// The digest of region [begin, begin + 32 KiB) with inclusive ranges left out, byte by byte.
inline uint64_t reference_digest(const uint8_t* memory, size_t begin,
                                 const std::vector<std::pair<uint64_t, uint64_t>>& ignored) {
    uint64_t x = kReferenceSeed;
    size_t run = begin;
    const size_t end = begin + 32768;
    auto kept = [&](size_t at) {
        for (const auto& [first, last] : ignored) {
            if (at >= first && at <= last) return false;
        }
        return true;
    };
    for (size_t at = begin; at <= end; ++at) {
        if (at == end || !kept(at)) {
            if (at > run) reference_fold(x, memory, run, at);
            run = at + 1;
        }
    }
    return x;
}

}  // namespace control_test
