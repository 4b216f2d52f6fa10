// Line mode: the eight octants set up with the usual formulas, set-ups outside them,
// single-pixel rows, texture, write-back of the final position and the cycle cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "machine/blitter.h"
#include "machine/tests/support/blit_setup.h"
#include "machine/tests/support/machine_fixture.h"

namespace {

constexpr uint32_t kPlane = 0x50000;
constexpr uint32_t kRowBytes = 40;  // 320 pixels
constexpr uint32_t kRows = 256;
constexpr uint16_t kLine = 0x0001, kSing = 0x0002, kSign = 0x0040;
constexpr uint16_t kSud = 0x0010, kSul = 0x0008, kAul = 0x0004;

class LineBlit : public MachineTest {};

using Pixel = std::pair<int, int>;  // x, y

// The usual line set-up: octant from the signs and the major axis, Bresenham terms in the
// modulos and BLTAPTL, length in BLTSIZE.
BlitSpec line_spec(int x1, int y1, int x2, int y2, bool sing, uint16_t texture = 0xFFFF, uint16_t minterm = 0xCA) {
    int dx = x2 - x1, dy = y2 - y1;
    int adx = std::abs(dx), ady = std::abs(dy);
    bool x_major = adx >= ady;
    int dmax = x_major ? adx : ady, dmin = x_major ? ady : adx;
    uint16_t octant = 0;
    if (x_major) {
        octant = static_cast<uint16_t>(kSud | (dx < 0 ? kAul : 0) | (dy < 0 ? kSul : 0));
    } else {
        octant = static_cast<uint16_t>((dy < 0 ? kAul : 0) | (dx < 0 ? kSul : 0));
    }
    int16_t aptl = static_cast<int16_t>(4 * dmin - 2 * dmax);
    BlitSpec s;
    s.con0 = static_cast<uint16_t>((x1 & 15) << 12 | kUseA | kUseC | kUseD | minterm);
    s.con1 = static_cast<uint16_t>(octant | kLine | (aptl < 0 ? kSign : 0) | (sing ? kSing : 0));
    s.apt = static_cast<uint16_t>(aptl);
    s.cpt = s.dpt = kPlane + static_cast<uint32_t>(y1) * kRowBytes + static_cast<uint32_t>(x1 >> 4) * 2;
    s.bmod = static_cast<int16_t>(4 * dmin);
    s.amod = static_cast<int16_t>(4 * (dmin - dmax));
    s.cmod = s.dmod = kRowBytes;
    s.adat = 0x8000;
    s.bdat = texture;
    s.size = static_cast<uint16_t>((dmax + 1) << 6 | 2);
    return s;
}

bool pixel(int x, int y) {
    uint16_t w = test_get16(kPlane + static_cast<uint32_t>(y) * kRowBytes + static_cast<uint32_t>(x >> 4) * 2);
    return (w >> (15 - (x & 15))) & 1;
}

std::set<Pixel> plane_pixels(void) {
    std::set<Pixel> out;
    for (int y = 0; y < static_cast<int>(kRows); ++y) {
        for (int x = 0; x < static_cast<int>(kRowBytes * 8); ++x) {
            if (pixel(x, y)) out.insert({x, y});
        }
    }
    return out;
}

struct Octant {
    const char* name;
    int dx, dy;
};

// One line per octant from the middle of the plane.
const Octant kOctants[] = {
    {"right, shallow down", 37, 11}, {"right, steep down", 11, 37},  {"left, steep down", -11, 37},
    {"left, shallow down", -37, 11}, {"left, shallow up", -37, -11}, {"left, steep up", -11, -37},
    {"right, steep up", 11, -37},    {"right, shallow up", 37, -11},
};
constexpr int kX1 = 160, kY1 = 100;

TEST_F(LineBlit, EveryOctantDrawsAConnectedLineBetweenItsEndpoints) {
    for (const Octant& o : kOctants) {
        std::memset(g_mem + kPlane, 0, kRowBytes * kRows);
        int x2 = kX1 + o.dx, y2 = kY1 + o.dy;
        run_blit(line_spec(kX1, kY1, x2, y2, false));
        std::set<Pixel> pixels = plane_pixels();
        int dmax = std::max(std::abs(o.dx), std::abs(o.dy));
        bool x_major = std::abs(o.dx) >= std::abs(o.dy);
        EXPECT_EQ(pixels.size(), static_cast<size_t>(dmax + 1)) << o.name;
        EXPECT_TRUE(pixels.count({kX1, kY1})) << o.name;
        EXPECT_TRUE(pixels.count({x2, y2})) << o.name;
        // One pixel per step of the major axis, each 8-connected to the one before, close to the ideal line.
        std::vector<Pixel> path(pixels.begin(), pixels.end());
        std::sort(path.begin(), path.end(),
                  [&](const Pixel& a, const Pixel& b) { return x_major ? a.first < b.first : a.second < b.second; });
        for (size_t i = 1; i < path.size(); ++i) {
            int major_step = x_major ? path[i].first - path[i - 1].first : path[i].second - path[i - 1].second;
            int minor_step = x_major ? path[i].second - path[i - 1].second : path[i].first - path[i - 1].first;
            EXPECT_EQ(major_step, 1) << o.name << " pixel " << i;
            EXPECT_LE(std::abs(minor_step), 1) << o.name << " pixel " << i;
        }
        for (const Pixel& p : path) {
            double t = x_major ? double(p.first - kX1) / o.dx : double(p.second - kY1) / o.dy;
            double ideal_minor = x_major ? kY1 + t * o.dy : kX1 + t * o.dx;
            double minor = x_major ? p.second : p.first;
            EXPECT_LE(std::fabs(minor - ideal_minor), 0.5 + 1e-9) << o.name;
        }
    }
}

TEST_F(LineBlit, SingleModeDrawsOnePixelPerRow) {
    for (const Octant& o : kOctants) {
        std::memset(g_mem + kPlane, 0, kRowBytes * kRows);
        int y2 = kY1 + o.dy;
        run_blit(line_spec(kX1, kY1, kX1 + o.dx, y2, true));
        std::set<Pixel> pixels = plane_pixels();
        int ymin = std::min(kY1, y2), ymax = std::max(kY1, y2);
        for (int y = 0; y < static_cast<int>(kRows); ++y) {
            int count = 0;
            for (const Pixel& p : pixels) count += p.second == y;
            EXPECT_EQ(count, (y >= ymin && y <= ymax) ? 1 : 0) << o.name << " row " << y;
        }
        EXPECT_TRUE(pixels.count({kX1, kY1})) << o.name;
    }
}

TEST_F(LineBlit, SingleModeChangesNothingOnSteepLines) {
    for (const Octant& o : kOctants) {
        if (std::abs(o.dx) >= std::abs(o.dy)) continue;
        std::memset(g_mem + kPlane, 0, kRowBytes * kRows);
        run_blit(line_spec(kX1, kY1, kX1 + o.dx, kY1 + o.dy, false));
        std::set<Pixel> plain = plane_pixels();
        std::memset(g_mem + kPlane, 0, kRowBytes * kRows);
        run_blit(line_spec(kX1, kY1, kX1 + o.dx, kY1 + o.dy, true));
        EXPECT_EQ(plane_pixels(), plain) << o.name;
    }
}

TEST_F(LineBlit, XorMintermTogglesPixels) {
    std::memset(g_mem + kPlane, 0, kRowBytes * kRows);
    run_blit(line_spec(10, 10, 40, 20, false, 0xFFFF, 0x4A));
    EXPECT_EQ(plane_pixels().size(), 31u);
    run_blit(line_spec(10, 10, 40, 20, false, 0xFFFF, 0x4A));
    EXPECT_TRUE(plane_pixels().empty());
}

TEST_F(LineBlit, TextureBitFollowsTheRotatingCounter) {
    // A horizontal line of 32 pixels with texture $F0C3 starting at counter 4: pixel k is set
    // when bit (4 - k) mod 16 of the texture is.
    constexpr uint16_t texture = 0xF0C3;
    std::memset(g_mem + kPlane, 0, kRowBytes * kRows);
    BlitSpec s = line_spec(0, 5, 31, 5, false, texture);
    s.con1 = static_cast<uint16_t>(s.con1 | 4 << 12);
    run_blit(s);
    for (int k = 0; k < 32; ++k) {
        bool expected = (texture >> ((4 - k) & 15)) & 1;
        EXPECT_EQ(pixel(k, 5), expected) << k;
    }
}

TEST_F(LineBlit, FinalPositionIsWrittenBackAndEachStepCostsFourCycles) {
    // 20 pixels to the right from x = 0: 20 steps pass one word boundary, the pixel position
    // ends at 4, the texture counter at (0 - 20) mod 16 = 12, and the sign stays set.
    BlitSpec s = line_spec(0, 0, 19, 0, false);
    run_blit(s);
    EXPECT_EQ(blit_pointer(0x048), kPlane + 2);
    EXPECT_EQ(blit_pointer(0x054), kPlane + 2);
    EXPECT_EQ(g_state.custom[0x040 >> 1], (4 << 12) | (s.con0 & 0x0FFF));
    EXPECT_EQ(g_state.custom[0x042 >> 1], (12 << 12) | (s.con1 & 0x0FFF));
    EXPECT_EQ(g_state.custom[0x042 >> 1] & kSign, kSign);
    EXPECT_EQ(rt_get_guest_cycles(), 80u);
    EXPECT_EQ(g_state.blit_done, 1u);
    EXPECT_EQ(blit_pointer(0x050), s.apt);  // the error term's register is left alone
}

TEST_F(LineBlit, FinalSignClearsWhenTheErrorEndsNonNegative) {
    // (0,0) to (4,1): the error runs -4, 0, -12, -8, -4, 0; it starts negative and ends at 0.
    BlitSpec s = line_spec(0, 0, 4, 1, false);
    ASSERT_EQ(s.con1 & kSign, kSign);
    run_blit(s);
    EXPECT_EQ(g_state.custom[0x042 >> 1] & kSign, 0);
    EXPECT_EQ(blit_pointer(0x048), kPlane + kRowBytes);  // one row down, one step past the end point
    EXPECT_EQ(g_state.custom[0x040 >> 1] >> 12, 5u);
}

TEST_F(LineBlit, StartingRegistersTakenAsTheyAre) {
    // Set-ups the usual formulas never produce: a SIGN bit that disagrees with BLTAPTL's sign,
    // BLTDPT away from BLTCPT, and a first-word mask that cuts the A pattern.
    constexpr uint16_t kDraw = kUseA | kUseC | kUseD | 0xCA;  // D = A | C with the texture all ones
    constexpr uint32_t kElsewhere = kPlane + 50 * kRowBytes;
    struct Case {
        const char* what;
        BlitSpec spec;
        std::set<Pixel> pixels;
        uint32_t end;  // BLTCPT and BLTDPT afterwards
        uint32_t pos;
        bool sign;
    };
    const Case cases[] = {
        // Error 4, 8, 0, -8, -4: the first step is not a minor step because SIGN says negative.
        {"SIGN set, BLTAPTL positive",
         {.con0 = kDraw,
          .con1 = kLine | kSud | kSign,
          .apt = 4,
          .cpt = kPlane,
          .dpt = kPlane,
          .amod = -8,
          .bmod = 4,
          .cmod = kRowBytes,
          .adat = 0x8000,
          .bdat = 0xFFFF,
          .size = 4 << 6 | 2},
         {{0, 0}, {1, 0}, {2, 1}, {3, 2}},
         kPlane + 2 * kRowBytes,
         4,
         true},
        // Error -4, -12, -8, -4: the first step is a minor step because SIGN says positive.
        {"SIGN clear, BLTAPTL negative",
         {.con0 = kDraw,
          .con1 = kLine,
          .apt = 0xFFFC,
          .cpt = kPlane,
          .dpt = kPlane,
          .amod = -8,
          .bmod = 4,
          .cmod = kRowBytes,
          .adat = 0x8000,
          .bdat = 0xFFFF,
          .size = 3 << 6 | 2},
         {{0, 0}, {1, 1}, {1, 2}},
         kPlane + 3 * kRowBytes,
         1,
         true},
        // Four pixels to the right from x = 14 cross a word; nothing is drawn at BLTDPT.
        {"the line starts at BLTCPT, not BLTDPT",
         {.con0 = 14 << 12 | kDraw,
          .con1 = kLine | kSud | kSign,
          .apt = 0xFFFE,
          .cpt = kPlane,
          .dpt = kElsewhere,
          .amod = -8,
          .cmod = kRowBytes,
          .adat = 0x8000,
          .bdat = 0xFFFF,
          .size = 4 << 6 | 2},
         {{14, 0}, {15, 0}, {16, 0}, {17, 0}},
         kPlane + 2,
         2,
         true},
        // Two steps straight down at x = 4: pattern $E000 & $A000 sets x = 4 and 6 only.
        {"the A pattern is BLTADAT & BLTAFWM",
         {.con0 = 4 << 12 | kDraw,
          .con1 = kLine | kSign,
          .afwm = 0xA000,
          .apt = 0xFFFE,
          .cpt = kPlane,
          .dpt = kPlane,
          .amod = -8,
          .cmod = kRowBytes,
          .adat = 0xE000,
          .bdat = 0xFFFF,
          .size = 2 << 6 | 2},
         {{4, 0}, {6, 0}, {4, 1}, {6, 1}},
         kPlane + 2 * kRowBytes,
         4,
         true},
        // (0,0) to (8,3) with the usual terms 12, -20 and -4 written as 13, -19 and a row step of 41:
        // the modulos have no bit 0, so the error runs -4, 8, -12, 0, -20, -8, 4, -16, -4, 8 and
        // every row lands on a row boundary.
        {"odd modulos act as the even ones below them",
         {.con0 = kDraw,
          .con1 = kLine | kSud | kSign,
          .apt = 0xFFFC,
          .cpt = kPlane,
          .dpt = kPlane,
          .amod = -19,
          .bmod = 13,
          .cmod = kRowBytes + 1,
          .adat = 0x8000,
          .bdat = 0xFFFF,
          .size = 9 << 6 | 2},
         {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {7, 3}, {8, 3}},
         kPlane + 3 * kRowBytes,
         9,
         false},
    };
    for (const Case& c : cases) {
        std::memset(g_mem + kPlane, 0, kRowBytes * kRows);
        run_blit(c.spec);
        EXPECT_EQ(plane_pixels(), c.pixels) << c.what;
        EXPECT_EQ(blit_pointer(0x048), c.end) << c.what;
        EXPECT_EQ(blit_pointer(0x054), c.end) << c.what;
        EXPECT_EQ(g_state.custom[0x040 >> 1] >> 12, c.pos) << c.what;
        EXPECT_EQ((g_state.custom[0x042 >> 1] & kSign) != 0, c.sign) << c.what;
    }
}

TEST_F(LineBlit, WithoutChannelCNothingIsDrawnButEverythingElseHappens) {
    std::memset(g_mem + kPlane, 0, kRowBytes * kRows);
    BlitSpec s = line_spec(0, 0, 19, 0, false);
    s.con0 = static_cast<uint16_t>(s.con0 & ~kUseC);
    run_blit(s);
    EXPECT_TRUE(plane_pixels().empty());
    EXPECT_EQ(blit_pointer(0x048), kPlane + 2);
    EXPECT_EQ(g_state.custom[0x040 >> 1] >> 12, 4u);
    EXPECT_EQ(rt_get_guest_cycles(), 80u);
}

TEST_F(LineBlit, LengthZeroMeans1024Steps) {
    BlitSpec s = line_spec(0, 0, 19, 0, false);
    s.size = 0x0002;
    run_blit(s);
    EXPECT_EQ(rt_get_guest_cycles(), 4096u);
    EXPECT_EQ(blit_pointer(0x048), kPlane + 1024 / 16 * 2);
}

TEST_F(LineBlit, LinesRunningOffGuestMemoryStopWritingThere) {
    // Start on the last word of guest memory going right and down.
    BlitSpec s = line_spec(0, 0, 100, 100, false);
    s.cpt = s.dpt = 0x7FFFFE;
    s.con0 = static_cast<uint16_t>(s.con0 & 0x0FFF);
    run_blit(s);
    EXPECT_EQ(test_get16(0x7FFFFE), 0x8000);
    // And going left and up from the first word, wrapping below zero.
    BlitSpec t = line_spec(100, 100, 0, 0, false);
    t.cpt = t.dpt = 0x000000;
    t.con0 = static_cast<uint16_t>(t.con0 & 0x0FFF);
    run_blit(t);
    EXPECT_EQ(test_get16(0x000000), 0x8000);
}

}  // namespace
