// What SDL's disk audio driver wrote (interleaved signed 16-bit stereo, little-endian): where the
// sound starts and ends, the holes in it (runs of silence on both channels) and its clicks (steps
// from one sample to the next far larger than the sound's own, and the edges of the holes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

struct SoundCapture {
    std::vector<int16_t> left, right;
};

inline SoundCapture read_sound_capture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SoundCapture c;
    for (size_t i = 0; i + 3 < raw.size(); i += 4) {
        const auto b = [&](size_t k) { return static_cast<uint8_t>(raw[i + k]); };
        c.left.push_back(static_cast<int16_t>(b(0) | b(1) << 8));
        c.right.push_back(static_cast<int16_t>(b(2) | b(3) << 8));
    }
    return c;
}

struct SoundHole {
    size_t at;  // first silent sample
    size_t length;
};

struct SoundReport {
    size_t first = 0;  // first sound sample
    size_t end = 0;    // after the last one
    std::vector<SoundHole> holes;
    size_t silent_samples = 0;  // in the holes
    int clicks = 0;
};

// Holes of at least min_hole samples between the first and the last sound; clicks at both edges of
// every hole and where the left channel steps by more than click_step from one sample to the next
// (clicks closer together than min_hole count once).
inline SoundReport analyse_sound(const SoundCapture& c, size_t min_hole, int click_step) {
    SoundReport r;
    const size_t n = c.left.size();
    const auto silent = [&](size_t i) { return c.left[i] == 0 && c.right[i] == 0; };
    while (r.first < n && silent(r.first)) ++r.first;
    r.end = n;
    while (r.end > r.first && silent(r.end - 1)) --r.end;
    for (size_t i = r.first; i < r.end;) {
        if (!silent(i)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < r.end && silent(j)) ++j;
        if (j - i >= min_hole) {
            r.holes.push_back({i, j - i});
            r.silent_samples += j - i;
        }
        i = j;
    }
    // Every hole breaks the sound off and starts it again; so does a step.
    std::vector<size_t> breaks;
    for (const SoundHole& h : r.holes) {
        breaks.push_back(h.at);
        breaks.push_back(h.at + h.length);
    }
    for (size_t i = r.first + 1; i < r.end; ++i)
        if (std::abs(c.left[i] - c.left[i - 1]) > click_step) breaks.push_back(i);
    std::sort(breaks.begin(), breaks.end());
    for (size_t i = 0; i < breaks.size(); ++i)
        if (i == 0 || breaks[i] - breaks[i - 1] >= min_hole) ++r.clicks;
    return r;
}

}  // namespace test_support
