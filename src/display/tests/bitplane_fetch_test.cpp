// The bitplane fetch: data fetch and display window, plane bits to colours (Extra Half-Brite,
// the dual-playfield layout), modulos and pointer advance, and reads kept inside chip RAM.
#include <gtest/gtest.h>

#include <vector>

#include "display/tests/support/display_fixture.h"

namespace {

using display_test::CopperList;
using display_test::set_cop1lc;

constexpr uint32_t kList = 0x8000;
constexpr uint32_t kPlaneBase = 0x20000;
constexpr uint32_t kPlaneBytes = 0x4000;
// Output line is beam line minus 27: WAIT $2C is beam 44, and 44 - 27 = 17.
constexpr int kTop = 17;  // the first output line after WAIT $2C

// Each plane gets its own 16 KiB block from 0x20000; plane 3 starts at 0x28000.
uint32_t plane_at(int plane) { return kPlaneBase + static_cast<uint32_t>(plane - 1) * kPlaneBytes; }

// Defaults are the standard fetch 0x38-0xD0 and window 0x2C81-0x2CC1, which light 320 columns from
// 6; modulos are raw words, so 0xFFD8 stands for -40.
struct Screen {
    uint16_t bplcon0;
    uint16_t bplcon1 = 0;
    uint16_t ddfstrt = 0x38;
    uint16_t ddfstop = 0xD0;
    uint16_t diwstrt = 0x2C81;
    uint16_t diwstop = 0x2CC1;
    uint16_t bpl1mod = 0;
    uint16_t bpl2mod = 0;
};

// Registers and six plane pointers before WAIT $2C, BPLCON0 after it; returns the list so a test
// can go on before calling end().
CopperList screen_list(const Screen& s) {
    CopperList l(kList);
    l.move(hw::kDiwstrt, s.diwstrt).move(hw::kDiwstop, s.diwstop).move(hw::kDdfstrt, s.ddfstrt);
    l.move(hw::kDdfstop, s.ddfstop).move(hw::kBplcon1, s.bplcon1).move(hw::kBpl1mod, s.bpl1mod);
    l.move(hw::kBpl2mod, s.bpl2mod);
    // All six pointers are loaded whatever the plane count, so every plane's start is known.
    for (int p = 1; p <= kDisplayPlanes; ++p) l.pointer(p, plane_at(p));
    l.wait(0x2C).move(hw::kBplcon0, s.bplcon0);
    // COP1LC is pointed at the list here, so decode() walks it even when the caller adds more.
    set_cop1lc(kList);
    return l;
}

void fill_plane(int plane, uint8_t byte) { std::memset(g_mem + plane_at(plane), byte, kPlaneBytes); }

// Planes 1-6 filled so that every pixel has this index.
void fill_index(int index) {
    // Bit p-1 of the index decides whether plane p is all ones or all zeros: index 33 fills planes
    // 1 and 6.
    for (int p = 1; p <= kDisplayPlanes; ++p) fill_plane(p, (index >> (p - 1)) & 1 ? 0xFF : 0x00);
}

class BitplaneFetchTest : public DisplayTest {};

TEST_F(BitplaneFetchTest, FetchAndWindowBoundTheLitColumns) {
    struct Case {
        const char* what;
        Screen screen;
        int first, end;  // columns showing plane 1, [first, end)
    };
    // The expected columns follow from a fetch of (DDFSTOP - DDFSTRT) / 8 + 1 words starting at
    // column 2 * DDFSTRT - 106, cut to the window: 0x38-0xD0 is 20 words, columns 6-325; 0x18-0xD8
    // is 25 words from -58 to 341; 0xD0 starts at 310 and the window ends it at 326; 0x120 starts
    // at 470, past the frame. Window columns are the horizontal byte minus 123, DIWSTOP's plus
    // 256: 0xA1 gives 38, 0xB1 gives 310.
    const Case cases[] = {
        {"standard fetch and window: 320 pixels from column 6", {0x1200}, 6, 326},
        {"DDFSTOP below DDFSTRT fetches one word", {0x1200, 0, 0x38, 0x30}, 6, 22},
        {"scroll moves the fetch right; the window cuts it", {0x1200, 0x0005}, 11, 326},
        {"playfield 2's scroll alone does not move it", {0x1200, 0x0050}, 6, 326},
        {"a narrower window", {0x1200, 0, 0x38, 0xD0, 0x2CA1, 0x2CB1}, 38, 310},
        {"an early fetch under an open window", {0x1200, 0, 0x18, 0xD8, 0x2C00, 0x2CFF}, 0, 342},
        {"a fetch of more than 64 words is 64", {0x1200, 0, 0x00, 0xFFFF, 0x2C00, 0x2CFF}, 0, 352},
        {"a fetch that starts late", {0x1200, 0, 0xD0, 0xD8}, 310, 326},
        {"a fetch past the right edge", {0x1200, 0, 0x120, 0x130}, 352, 352},
        {"high resolution is not honoured", {0x9200}, 6, 326},
    };
    // Colour 0 black and colour 1 white with plane 1 all ones: every fetched, windowed pixel is
    // white, every other black.
    hw_set_color(0, 0x000);
    hw_set_color(1, 0xFFF);
    fill_plane(1, 0xFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen_list(c.screen).end();
        decode();
        std::vector<int> lit;
        for (int x = 0; x < kDisplayWidth; ++x) {
            const uint32_t p = pixel(x, kTop + 10);
            ASSERT_TRUE(p == 0xFFFFFFFF || p == 0xFF000000) << x;
            if (p == 0xFFFFFFFF) lit.push_back(x);
        }
        std::vector<int> want;
        for (int x = c.first; x < c.end; ++x) want.push_back(x);
        EXPECT_EQ(lit, want);
    }
}

TEST_F(BitplaneFetchTest, FetchesBitsLeftmostFirstWithPlaneOneLowest) {
    hw_set_color(0, 0x000);
    hw_set_color(1, 0xF00);
    hw_set_color(2, 0x0F0);
    hw_set_color(3, 0x00F);
    // Plane 1 byte 0x80 lights the leftmost pixel, column 6; with plane 2's 0xC0, column 6 has
    // index 3 (blue) and column 7 index 2 (green).
    g_mem[plane_at(1) + 0] = 0x80;
    // 0x01 in byte 1 is pixel 15, column 21; the same in byte 39 is pixel 319, column 325.
    g_mem[plane_at(1) + 1] = 0x01;
    g_mem[plane_at(2) + 0] = 0xC0;
    g_mem[plane_at(1) + 39] = 0x01;
    g_mem[plane_at(1) + 40] = 0xFF;  // the next line's row
    // Two planes of 20 words make 40 bytes a line, so byte 40 starts the next line's row: its 0xFF
    // lights columns 6-13 there.
    screen_list({0x2200}).end();
    decode();
    const struct {
        int x, y;
        uint16_t colour;
    } cases[] = {
        {6, kTop, 0x00F},     {7, kTop, 0x0F0},      {8, kTop, 0x000},      {20, kTop, 0x000},
        {21, kTop, 0xF00},    {22, kTop, 0x000},     {325, kTop, 0xF00},    {324, kTop, 0x000},
        {6, kTop + 1, 0xF00}, {13, kTop + 1, 0xF00}, {14, kTop + 1, 0x000}, {6, kTop - 1, 0x000},
    };
    for (const auto& c : cases) EXPECT_EQ(pixel(c.x, c.y), argb(c.colour)) << c.x << "," << c.y;
}

TEST_F(BitplaneFetchTest, ColourIndexByPlaneCountWithExtraHalfBrite) {
    struct Case {
        int planes;
        int index;
        uint32_t colour;
    };
    const Case cases[] = {
        {1, 1, 0xFFFFFFFF},                        // colour 1
        {1, 3, 0xFFFFFFFF},                        // plane 2 not displayed
        {3, 0, 0xFF000000},                        // colour 0
        {5, 31, 0xFF8C8A8C},                       // colour 31, plain with five planes
        {5, 33, 0xFFFFFFFF},                       // plane 6 not displayed
        {6, 31, 0xFF8C8A8C}, {6, 33, 0xFF7F7F7F},  // colour 1 at half brightness
        {6, 63, 0xFF464546},                       // colour 31 at half brightness
        {6, 32, 0xFF000000},                       // colour 0 halved is still black
        {7, 33, 0xFF7F7F7F},                       // a seventh plane reads as zero; six-plane colours apply
    };
    hw_set_color(0, 0x000);
    hw_set_color(1, 0xFFF);
    hw_set_color(17, 0x0F0);
    hw_set_color(31, 0x888);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.planes << " planes, index " << c.index);
        fill_index(c.index);
        // Plane count goes in bits 12-14 with 0x0200 kept: 5 planes give 0x5200.
        screen_list({static_cast<uint16_t>(c.planes << 12 | 0x0200)}).end();
        decode();
        EXPECT_EQ(pixel(100, kTop + 5), c.colour);
        EXPECT_EQ(pixel(5, kTop + 5), 0xFF000000u);  // outside the window: colour 0
    }
}

TEST_F(BitplaneFetchTest, DualPlayfieldShowsPlaneTwoInFrontInColourNine) {
    struct Case {
        int index;  // bit 0 plane 1, bit 1 plane 2, bit 2 plane 3
        int colour;
    };
    // Indices with only planes 1 and 3 give colours 0-3, plane 3 being the high bit (index 4 gives
    // colour 2); any index with plane 2 set shows colour 9.
    const Case cases[] = {{0, 0}, {1, 1}, {4, 2}, {5, 3}, {2, 9}, {3, 9}, {7, 9}};
    const uint16_t colours[16] = {0x000, 0x111, 0x222, 0x333, 0x444, 0x555, 0x666, 0x777,
                                  0x888, 0xF80, 0xAAA, 0xBBB, 0xCCC, 0xDDD, 0xEEE, 0xFFF};
    for (int i = 0; i < 16; ++i) hw_set_color(i, colours[i]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        fill_index(c.index | 0x38);  // planes 4-6 set: not read by this layout
        // 0x3600 is three planes with 0x0400 added for the dual playfield; BPLCON1 0x00FF would
        // shift both playfields by 15 if applied, so column 6 showing the colour proves it is not.
        screen_list({0x3600, 0x00FF}).end();
        decode();
        EXPECT_EQ(pixel(6, kTop), argb(colours[c.colour])) << "BPLCON1 is not applied";
        EXPECT_EQ(pixel(325, kTop), argb(colours[c.colour]));
        EXPECT_EQ(pixel(326, kTop), argb(colours[0]));
    }
}

TEST_F(BitplaneFetchTest, PointersAdvanceByFetchAndModulo) {
    struct Case {
        const char* what;
        Screen screen;
        int later_planes;              // BPLCON0 planes from WAIT $2E (output line 19) on
        std::vector<int32_t> advance;  // per plane, from line kTop to line kTop + 2
    };
    // Lines kTop and kTop + 1 fetch 20 words, 40 bytes, each: 2 * (40 + 8) = 96 for odd planes and
    // 2 * (40 - 40) = 0 for even; one word a line gives 2 * 2 = 4; dual playfield with modulos 2
    // and 4 gives 84 and 88, planes 5 and 6 unmoved.
    const Case cases[] = {
        {"odd planes take BPL1MOD, even planes BPL2MOD, displayed or not",
         {0x2200, 0, 0x38, 0xD0, 0x2C81, 0x2CC1, 8, 0xFFD8},
         2,
         {96, 0, 96, 0, 96, 0}},
        {"one word a line", {0x1200, 0, 0x38, 0x38}, 1, {4, 4, 4, 4, 4, 4}},
        {"dual playfield moves planes 1-4 only",
         {0x3600, 0, 0x38, 0xD0, 0x2C81, 0x2CC1, 2, 4},
         6,
         {84, 88, 84, 88, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen_list(c.screen).wait(0x2E).move(hw::kBplcon0, static_cast<uint16_t>(c.later_planes << 12 | 0x200)).end();
        decode();
        uint32_t later[kDisplayPlanes];
        int32_t xoff = 0, scroll = 0, width = 0;
        ASSERT_EQ(native_render_line_info(kTop + 2, later, &xoff, &scroll, &width), c.later_planes);
        for (int p = 0; p < kDisplayPlanes; ++p) {
            EXPECT_EQ(later[p], plane_at(p + 1) + static_cast<uint32_t>(c.advance[p])) << "plane " << p + 1;
        }
    }
}

TEST_F(BitplaneFetchTest, LinesWithoutPlanesKeepThePointers) {
    screen_list({0x1200}).wait(0x2E).move(hw::kBplcon0, 0x0200).wait(0x30).move(hw::kBplcon0, 0x1200).end();
    decode();
    uint32_t at_top[kDisplayPlanes], after_gap[kDisplayPlanes];
    ASSERT_EQ(native_render_line_info(kTop, at_top, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(native_render_line_info(21, after_gap, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(at_top[0], plane_at(1));              // lines 0-16 had no planes
    EXPECT_EQ(after_gap[0], plane_at(1) + 2 * 40);  // lines 17 and 18 only
}

TEST_F(BitplaneFetchTest, PlaneReadsWrapInsideChipRam) {
    hw_set_color(0, 0x000);
    hw_set_color(1, 0xFFF);
    std::memset(g_mem + 0x7FFF0, 0xFF, 16);       // the last 16 bytes of chip RAM
    std::memset(g_mem + 0x00000, 0x0F, 24);       // and what follows them, wrapped
    std::memset(g_mem + 0x80000, 0xAA, 0x20000);  // guest RAM above chip RAM is never read
    // All three cases expect the picture of a read from 0x7FFF0: 40 bytes from there take 16 at
    // the top of chip RAM and 24 from address 0.
    for (uint32_t pointer : {0x0087FFF0u, 0xFFFFFFF0u, 0x0007FFF0u}) {
        SCOPED_TRACE(testing::Message() << std::hex << pointer);
        CopperList(kList).pointer(1, pointer).wait(0x2C).move(hw::kBplcon0, 0x1200).end();
        set_cop1lc(kList);
        decode();
        EXPECT_EQ(pixel(6, kTop), 0xFFFFFFFFu);
        // 16 bytes of 0xFF light 128 pixels, columns 6-133; the wrapped 0x0F bytes then give four
        // dark pixels (134-137) and a lit one at 138, where 0xAA would have lit 134.
        EXPECT_EQ(pixel(133, kTop), 0xFFFFFFFFu);
        EXPECT_EQ(pixel(134, kTop), 0xFF000000u);
        EXPECT_EQ(pixel(138, kTop), 0xFFFFFFFFu);
    }
}

TEST_F(BitplaneFetchTest, EveryPixelOfTheFrameIsWritten) {
    for (int i = 0; i < 64; ++i) fill_plane(1 + i % 6, static_cast<uint8_t>(0x5A + i));
    screen_list({0x6200, 0x0007, 0x30, 0xD8, 0x2C91, 0x2CA0}).wait(0x80).move(hw::kBplcon0, 0x3600).end();
    // The sentinel stays in any pixel the decode leaves unwritten, which the loop below then
    // catches.
    DisplayReadback::fill(0x00C0FFEE);
    decode();
    for (int y = 0; y < kDisplayLines; ++y) {
        for (int x = 0; x < kDisplayWidth; ++x) ASSERT_NE(pixel(x, y), 0x00C0FFEEu) << x << "," << y;
    }
}

}  // namespace
