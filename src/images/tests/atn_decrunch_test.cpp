// Round trips through the test cruncher and the decruncher, crafted streams, and streams that
// would leave guest memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "images/atn_decrunch.h"
#include "images/tests/support/atn_cruncher.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "testing/fresh_runtime.h"

namespace {

constexpr uint32_t kRam = kRtGuestRamSize;

class AtnDecrunchTest : public ::testing::Test {
protected:
    void SetUp() override { fresh_runtime(); }
    void TearDown() override { rt_fini(); }

    static void place(uint32_t p, const std::vector<uint8_t>& image) {
        std::memcpy(g_mem + p, image.data(), image.size());
    }
    static std::vector<uint8_t> guest(uint32_t p, size_t n) { return {g_mem + p, g_mem + p + n}; }

    // Crunches, unpacks at p and checks the data came back with the bytes around it untouched.
    static void round_trip(const std::vector<uint8_t>& data, uint32_t p, const AtnCrunchOptions& options = {},
                           AtnCrunchStats* stats = nullptr) {
        const std::vector<uint8_t> image = atn_crunch(data, options, stats);
        std::memset(g_mem + p - 64, 0xA5, 64);
        place(p, image);
        const size_t end = p + std::max(image.size(), data.size());
        std::memset(g_mem + end, 0x5A, 64);
        ASSERT_EQ(atn_decrunch(p), data.size());
        EXPECT_EQ(guest(p, data.size()), data);
        EXPECT_EQ(guest(p - 64, 64), std::vector<uint8_t>(64, 0xA5));
        EXPECT_EQ(guest(end, 64), std::vector<uint8_t>(64, 0x5A));
    }
};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

std::vector<uint8_t> repetitive_bytes(size_t n) {
    const std::string text = "move.l d0,(a0)+ ; dbra d1,loop ; the same few words again and again. ";
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(text[(i * 7 / 5) % text.size()] + (i / 4096));
    return out;
}

// Data made by a random walk over every code the format has: each step's match length code,
// distance code and literal-run code are drawn at random. Returns the data and its parse.
struct Generated {
    std::vector<uint8_t> data;
    AtnParse parse;
};

Generated generate_every_code(uint32_t seed, size_t target) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(rng() % (hi - lo + 1)); };
    // Literal runs after a match of class c: codes 0-1, 2 + E[c + 4] bits, base + E[c + 8] bits.
    const uint32_t middle_end[4] = {5, 9, 9, 17};
    const uint32_t long_start[4] = {6, 10, 10, 18};

    std::vector<uint8_t> r;  // the data from its end backwards, as the decruncher writes it
    Generated g;
    g.parse.first_literals = pick(1, 40);
    for (uint32_t i = 0; i < g.parse.first_literals; ++i) r.push_back(static_cast<uint8_t>(rng()));
    while (r.size() < target) {
        const uint32_t code = pick(0, 6);
        const uint32_t lengths[7][2] = {{2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 13}, {14, 255}, {0, 0}};
        const uint32_t length = pick(lengths[code][0], lengths[code][1]);
        const int cls = length >= 2 && length <= 4 ? static_cast<int>(length) - 2 : 3;
        const int dcode = static_cast<int>(pick(0, 2));
        const uint32_t lo = dcode == 0 ? 1 : atn_distance_end(cls, dcode - 1) + 1;
        const uint32_t hi = std::min<uint32_t>(atn_distance_end(cls, dcode), static_cast<uint32_t>(r.size()));
        const uint32_t distance = lo <= hi ? pick(lo, hi) : pick(1, std::min<uint32_t>(hi, atn_distance_end(cls, 0)));
        const uint32_t lcode = pick(0, 2);
        const uint32_t literals = lcode == 0 ? pick(0, 1)
                                  : lcode == 1
                                      ? pick(2, middle_end[cls])
                                      : pick(long_start[cls], std::min(atn_literal_max(cls), long_start[cls] + 400));
        for (uint32_t i = 0; i < length; ++i) r.push_back(r[r.size() - distance]);
        for (uint32_t i = 0; i < literals; ++i) r.push_back(static_cast<uint8_t>(rng()));
        g.parse.steps.push_back({length, distance, literals});
    }
    g.data.assign(r.rbegin(), r.rend());
    return g;
}

TEST_F(AtnDecrunchTest, RoundTripsOnRandomRepetitiveAndZeroData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t at;
    };
    const Case cases[] = {
        {"empty", {}, 0x3000},
        {"one byte", {0x42}, 0x3000},
        {"random small", random_bytes(13, 1), 0x3000},
        {"random", random_bytes(70000, 2), 0x10000},
        {"random odd length", random_bytes(4097, 3), 0x3330},
        {"repetitive", repetitive_bytes(120000), 0x3000},
        {"zeros", std::vector<uint8_t>(200000, 0), 0x577000},
        {"zeros short", std::vector<uint8_t>(3, 0), 0x100},
        {"at the end of memory", repetitive_bytes(30000), kRam - 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtnCrunchStats stats;
        round_trip(c.data, c.at, {}, &stats);
        const std::string name = c.name;
        if (name == "zeros") {
            EXPECT_LT(stats.stream_bytes, 200000u / 50);
        } else if (name == "random") {
            EXPECT_TRUE(stats.stream_above_output);
        } else if (name == "repetitive") {
            EXPECT_FALSE(stats.stream_above_output);
        }
    }
}

TEST_F(AtnDecrunchTest, EveryCodeOfTheFormatRoundTrips) {
    AtnCrunchStats total;
    bool flag_seen[2] = {false, false};
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        const Generated g = generate_every_code(seed, 6000 + seed * 77);
        AtnCrunchOptions options;
        options.pad_before_trailer = seed % 3 == 0;
        AtnCrunchStats stats;
        const std::vector<uint8_t> image = atn_crunch_parse(g.data, g.parse, options, &stats);
        fresh_runtime();
        place(0x20000, image);
        ASSERT_EQ(atn_decrunch(0x20000), g.data.size());
        ASSERT_EQ(guest(0x20000, g.data.size()), g.data);
        flag_seen[stats.end_flag_set] = true;
        for (int i = 0; i < 6; ++i) total.length_codes[i] += stats.length_codes[i];
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 3; ++k) total.literal_codes[c][k] += stats.literal_codes[c][k];
        for (int k = 0; k < 3; ++k) total.distance_codes[k] += stats.distance_codes[k];
    }
    EXPECT_TRUE(flag_seen[0] && flag_seen[1]);
    for (int i = 0; i < 6; ++i) EXPECT_GT(total.length_codes[i], 0u) << "length code " << i;
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k) EXPECT_GT(total.literal_codes[c][k], 0u) << "literal class " << c << "," << k;
    for (int k = 0; k < 3; ++k) EXPECT_GT(total.distance_codes[k], 0u) << "distance code " << k;
}

TEST_F(AtnDecrunchTest, ImpMagicUnpacksLikeAtn) {
    const std::vector<uint8_t> data = repetitive_bytes(50000);
    AtnCrunchOptions imp;
    imp.magic = kImpMagic;
    const std::vector<uint8_t> atn_image = atn_crunch(data);
    const std::vector<uint8_t> imp_image = atn_crunch(data, imp);
    ASSERT_EQ(guest_get32(imp_image.data()), 0x494D5021u);
    ASSERT_TRUE(std::equal(atn_image.begin() + 4, atn_image.end(), imp_image.begin() + 4));

    place(0x3000, atn_image);
    ASSERT_EQ(atn_decrunch(0x3000), data.size());
    const std::vector<uint8_t> after_atn = guest(0, 0x40000);
    fresh_runtime();
    place(0x3000, imp_image);
    ASSERT_EQ(atn_decrunch(0x3000), data.size());
    EXPECT_EQ(guest(0, 0x40000), after_atn);
}

TEST_F(AtnDecrunchTest, LengthTwoMatchAtDistanceOneRepeatsTheLastByteTwice) {
    // Unpacked from the end: 0x22 as a literal, then the match writes it twice more, then 0x11.
    const std::vector<uint8_t> data = {0x11, 0x22, 0x22, 0x22};
    AtnParse parse;
    parse.first_literals = 1;
    parse.steps.push_back({2, 1, 1});
    AtnCrunchStats stats;
    place(0x4000, atn_crunch_parse(data, parse, {}, &stats));
    ASSERT_EQ(stats.length_codes[0], 1u);
    ASSERT_EQ(atn_decrunch(0x4000), 4u);
    EXPECT_EQ(guest(0x4000, 4), data);
}

TEST_F(AtnDecrunchTest, UnknownMagicChangesNothing) {
    std::vector<uint8_t> image = atn_crunch(repetitive_bytes(5000));
    image[3] = '?';  // "ATN?"
    place(0x3000, image);
    const std::vector<uint8_t> before = guest(0, kRam);
    EXPECT_EQ(atn_decrunch(0x3000), 0u);
    EXPECT_EQ(atn_decrunch(kRam - 2), 0u);  // the long does not even fit
    EXPECT_EQ(atn_decrunch(0xFFFFFFF0u), 0u);
    EXPECT_TRUE(guest(0, kRam) == before);
}

// Streams whose header, trailer or data would reach outside the 8 MiB: each call fails with a
// log line and touches nothing outside guest memory (the sanitizer build checks the latter).
TEST_F(AtnDecrunchTest, StreamsLeavingGuestMemoryFailWithALogLine) {
    struct Case {
        const char* name;
        uint32_t at;
        uint32_t length;   // 0: keep the cruncher's
        uint32_t trailer;  // 0: keep the cruncher's
        const char* message;
    };
    const Case cases[] = {
        {"header past the end", kRam - 8, 0, 0, "header leaves guest memory"},
        {"trailer past the end", 0x3000, 0, 0xFFFFFF00u, "trailer leaves guest memory"},
        {"trailer near the end", 0x3000, 0, kRam - 0x3000 - 20, "trailer leaves guest memory"},
        {"unpacked length past the end", 0x3000, kRam, 0, "unpacked data leaves guest memory"},
        {"unpacked length wraps", 0x3000, 0xFFFFF000u, 0, "unpacked data leaves guest memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_runtime();
        std::vector<uint8_t> image = atn_crunch(repetitive_bytes(3000));
        if (c.at + image.size() > kRam) image.resize(kRam - c.at);
        place(c.at, image);
        if (c.length) guest_put32(g_mem + c.at + 4, c.length);
        if (c.trailer) guest_put32(g_mem + c.at + 8, c.trailer);
        char log[512] = {};
        ASSERT_EQ(tolvercast_log_capture_begin(log, sizeof log), 1);
        EXPECT_EQ(atn_decrunch(c.at), 0u);
        tolvercast_log_capture_end();
        EXPECT_NE(std::string(log).find(c.message), std::string::npos) << log;
    }
}

TEST_F(AtnDecrunchTest, CorruptStreamsStopAtTheEdgesOfMemory) {
    // A huge first literal run at address 0 reads below the start of memory.
    std::vector<uint8_t> image = atn_crunch(repetitive_bytes(3000));
    const uint32_t trailer = guest_get32(image.data() + 8);
    guest_put32(image.data() + trailer + 12, 0x7FFFFFFF);
    place(0, image);
    char log[512] = {};
    ASSERT_EQ(tolvercast_log_capture_begin(log, sizeof log), 1);
    EXPECT_EQ(atn_decrunch(0), 0u);
    tolvercast_log_capture_end();
    EXPECT_NE(std::string(log).find("packed stream leaves guest memory"), std::string::npos) << log;
    // Guest addresses in the line are written with six hex digits.
    const uint32_t stream_end = image[trailer + 16] & 0x80 ? trailer : trailer - 1;
    char line[128];
    std::snprintf(line, sizeof line, "decrunch at $000000: packed stream leaves guest memory ($%06X)", stream_end);
    EXPECT_NE(std::string(log).find(line), std::string::npos) << log;

    // A middle-class distance whose base was raised points past the end of memory.
    fresh_runtime();
    std::vector<uint8_t> reversed = random_bytes(200, 9);
    for (int i = 0; i < 5; ++i) reversed.push_back(reversed[reversed.size() - 129]);
    const std::vector<uint8_t> data(reversed.rbegin(), reversed.rend());
    AtnParse parse;
    parse.first_literals = 200;
    parse.steps.push_back({5, 129, 0});
    AtnCrunchStats stats;
    image = atn_crunch_parse(data, parse, {}, &stats);
    ASSERT_EQ(stats.distance_codes[1], 1u);
    const uint32_t at = kRam - static_cast<uint32_t>(std::max<size_t>(image.size(), data.size())) - 16;
    place(at, image);
    const uint32_t t = at + guest_get32(g_mem + at + 8);
    guest_put16(g_mem + t + 18 + 2 * 3, 0xFFFF);  // middle-class base of match class 3
    std::memset(log, 0, sizeof log);
    ASSERT_EQ(tolvercast_log_capture_begin(log, sizeof log), 1);
    EXPECT_EQ(atn_decrunch(at), 0u);
    tolvercast_log_capture_end();
    EXPECT_NE(std::string(log).find("match source leaves guest memory"), std::string::npos) << log;
}

// Distance extra-bit counts run up to 255, so a distance can be a number far wider than 64 bits.
// Each stream below asks for one such distance, chosen so that, taken modulo 2^64, it would put
// the match's first source byte at `source` (below the bytes being written) and the rest of the
// match lower still. The match must be refused whole: 0, the log line, nothing outside the image
// changed (and nothing read outside guest memory, which the sanitizer build checks).
TEST_F(AtnDecrunchTest, DistancesWiderThanSixtyFourBitsAreRefused) {
    using Code = AtnDistanceCode;
    struct Case {
        uint32_t at;      // the image
        uint32_t count;   // the distance's extra bits
        Code code;        // which of the three distance codes (and so which count slot) is used
        uint32_t match;   // the match length
        uint32_t source;  // where the first source byte would be with the distance modulo 2^64
    };
    const Case cases[] = {
        {0x0, 64, Code::near, 2, 0x0},       {0x0, 64, Code::near, 255, 0x0},   {0xC8, 65, Code::middle, 255, 0xC8},
        {0x1000, 64, Code::near, 2, 0xC8},   {0x1000, 96, Code::far, 2, 0x0},   {0x1000, 128, Code::middle, 255, 0x0},
        {0x1000, 255, Code::far, 255, 0xC8}, {0x1000, 255, Code::near, 2, 0x0}, {kRam - 0x400, 64, Code::far, 255, 0x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "image at $" << std::hex << c.at << ", " << std::dec << c.count
                                        << " bits, code " << static_cast<int>(c.code) << ", match " << c.match
                                        << ", source $" << std::hex << c.source);
        const std::vector<uint8_t> image = atn_wrapping_distance_image(c.at, c.count, c.code, c.match, c.source);
        const uint32_t length = c.match + 1;

        fresh_runtime();
        for (uint32_t i = 0; i < kRam; ++i) g_mem[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        place(c.at, image);
        const std::vector<uint8_t> before = guest(0, kRam);
        const uint32_t image_end = c.at + static_cast<uint32_t>(std::max<size_t>(image.size(), length));

        char log[512] = {};
        ASSERT_EQ(tolvercast_log_capture_begin(log, sizeof log), 1);
        EXPECT_EQ(atn_decrunch(c.at), 0u);
        tolvercast_log_capture_end();
        EXPECT_NE(std::string(log).find("match source leaves guest memory"), std::string::npos) << log;
        EXPECT_EQ(std::memcmp(g_mem, before.data(), c.at), 0) << "below the image";
        EXPECT_EQ(std::memcmp(g_mem + image_end, before.data() + image_end, kRam - image_end), 0) << "above the image";
    }
}

// A wide count is no error in itself: leading zero bits leave a short distance that unpacks.
TEST_F(AtnDecrunchTest, WideDistanceCountsWithSmallValuesUnpack) {
    const std::vector<uint8_t> data = {0x11, 0x22, 0x22, 0x22};
    for (const uint32_t count : {64u, 100u, 255u}) {
        SCOPED_TRACE(count);
        AtnDistanceTables tables = atn_default_distance_tables();
        tables.bits[0] = static_cast<uint8_t>(count);
        AtnStreamWriter s;
        s.byte(0x22);
        s.bit(0);      // match of 2
        s.bits(1, 2);  // then one literal
        s.bit(0);      // near distance
        for (uint32_t i = 64; i < count; ++i) s.bit(0);
        s.bits(0, 64);  // distance 1
        s.byte(0x11);
        fresh_runtime();
        place(0x4000, atn_image_of_stream(4, 1, s, tables));
        ASSERT_EQ(atn_decrunch(0x4000), 4u);
        EXPECT_EQ(guest(0x4000, 4), data);
    }
}

}  // namespace
