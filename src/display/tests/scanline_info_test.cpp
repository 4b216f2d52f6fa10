// The per-line readers: fallbacks outside the frame, what they report inside it, and the
// diagnostic mapping from an output column to level coordinates.
#include <gtest/gtest.h>

#include <climits>

#include "display/tests/support/display_fixture.h"
#include "native/tests/support/game_view_memory.h"

namespace {

using display_test::CopperList;
using display_test::set_cop1lc;
using native_test::write_game_view;

constexpr uint32_t kList = 0x8000;

// Adds nothing to DisplayTest, so each test starts with a fresh runtime, zeroed machine state and
// render delay 0.
class ScanlineInfoTest : public DisplayTest {};

TEST_F(ScanlineInfoTest, LinesOutsideTheFrameGiveFallbacksAndWriteNothing) {
    CopperList(kList).move(hw::kBplcon0, 0x1200).end();
    set_cop1lc(kList);
    decode();
    // One line on each side of the frame plus the int extremes, so any unchecked index arithmetic
    // on the line shows up.
    for (int line : {-1, kDisplayLines, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(native_scanline_bgcolor(line), 0xFF000000u);
        EXPECT_EQ(native_scanline_palette_luma(line), 255);
        EXPECT_EQ(native_scanline_color0(line), 0u);

        // Distinct marker values: the checks below prove that no reader wrote an output for an
        // out-of-frame line.
        uint16_t a = 0xAAAA, b = 0xBBBB, c = 0xCCCC;
        int32_t m1 = 7, m2 = 8, xoff = 9, scroll = 10, width = 11, cam = 12, tile = 13, level = 14;
        uint32_t pointers[kDisplayPlanes] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(native_scanline_info(line, &a, &b, &m1, &m2, &c), 0);
        EXPECT_EQ(native_scanline_ddf(line, &a, &b), 0);
        EXPECT_EQ(native_scanline_diw(line, &a, &b), 0);
        EXPECT_EQ(native_render_line_info(line, pointers, &xoff, &scroll, &width), 0);
        // A view that is otherwise valid, so the 0 from the mapping must come from the line.
        write_game_view(100, 0, 1000, 64);
        EXPECT_EQ(native_diag_mapping(line, 10, &cam, &scroll, &xoff, &tile, &level), 0);
        EXPECT_EQ(a, 0xAAAA);
        EXPECT_EQ(b, 0xBBBB);
        EXPECT_EQ(c, 0xCCCC);
        // One sum covers all eight int outputs, each of which would differ from its marker if
        // written.
        EXPECT_EQ(m1 + m2 + xoff + scroll + width + cam + tile + level, 7 + 8 + 9 + 10 + 11 + 12 + 13 + 14);
        EXPECT_EQ(pointers[5], 6u);
    }
}

TEST_F(ScanlineInfoTest, ColourReadersForceOrDropAlpha) {
    // bgcolor forces alpha to 0xFF (0xFF123456) while color0 drops the alpha byte (0x123456).
    g_state.palette[0] = 0x00123456;  // a palette entry without alpha
    for (int i = 1; i < 32; ++i) g_state.palette[i] = 0xFF000000 | static_cast<uint32_t>(i);
    g_state.palette[20] = 0xFF3070C0;
    CopperList(kList).wait(0x80).color(0, 0xFFF).color(20, 0x000).end();
    set_cop1lc(kList);
    decode();
    EXPECT_EQ(native_scanline_bgcolor(0), 0xFF123456u);
    EXPECT_EQ(native_scanline_color0(0), 0x123456u);
    EXPECT_EQ(native_scanline_palette_luma(0), 0xC0);  // the alpha byte does not count
    // The last line is past the wait, so colour 0 is $FFF, that is 0xFFFFFF.
    EXPECT_EQ(native_scanline_palette_luma(kDisplayLines - 1), 0xFF);
    EXPECT_EQ(native_scanline_color0(kDisplayLines - 1), 0xFFFFFFu);
}

TEST_F(ScanlineInfoTest, RegisterReadersReportTheLineAndSkipNullOutputs) {
    CopperList(kList)
        .move(hw::kBplcon0, 0x5200)
        .move(hw::kBplcon1, 0x0037)
        .move(hw::kBpl1mod, 0xFFF0)
        .move(hw::kBpl2mod, 0x0008)
        .move(hw::kDdfstrt, 0x0030)
        .move(hw::kDdfstop, 0x00D0)
        .move(hw::kDiwstrt, 0x2C91)
        .move(hw::kDiwstop, 0x2CB1)
        .end();
    set_cop1lc(kList);
    decode();
    uint16_t bplcon0 = 0, bplcon1 = 0, ddfstrt = 0, ddfstop = 0, diwstrt = 0, diwstop = 0;
    int32_t mod1 = 0, mod2 = 0;
    // The modulos come back sign-extended: $FFF0 reads as -16.
    ASSERT_EQ(native_scanline_info(100, &bplcon0, &bplcon1, &mod1, &mod2, &ddfstrt), 1);
    EXPECT_EQ(bplcon0, 0x5200);
    EXPECT_EQ(bplcon1, 0x0037);
    EXPECT_EQ(mod1, -16);
    EXPECT_EQ(mod2, 8);
    EXPECT_EQ(ddfstrt, 0x30);
    // Cleared so the check below proves the second ddf call wrote it.
    ddfstrt = 0;
    EXPECT_EQ(native_scanline_ddf(100, nullptr, &ddfstop), 1);
    EXPECT_EQ(native_scanline_ddf(100, &ddfstrt, nullptr), 1);
    EXPECT_EQ(native_scanline_diw(100, &diwstrt, nullptr), 1);
    EXPECT_EQ(native_scanline_diw(100, nullptr, &diwstop), 1);
    EXPECT_EQ(ddfstrt, 0x30);
    EXPECT_EQ(ddfstop, 0xD0);
    EXPECT_EQ(diwstrt, 0x2C91);
    EXPECT_EQ(diwstop, 0x2CB1);
    // Every output may be null and the line still counts as found.
    EXPECT_EQ(native_scanline_info(100, nullptr, nullptr, nullptr, nullptr, nullptr), 1);

    uint32_t pointers[kDisplayPlanes];
    int32_t xoff = 0, scroll = 0, width = 0;
    // 5 is the plane count in BPLCON0 $5200; scroll 7 is BPLCON1's low nibble; width 336 matches
    // ($D0 - $30) x 2 + 16.
    EXPECT_EQ(native_render_line_info(100, pointers, &xoff, &scroll, &width), 5);
    EXPECT_EQ(xoff, -10);
    EXPECT_EQ(scroll, 7);
    EXPECT_EQ(width, 336);
    EXPECT_EQ(native_render_line_info(100, pointers, nullptr, nullptr, nullptr), 5);
}

// The first frame is three planes with scroll 4; the second switches to dual playfield with scroll
// 9.
TEST_F(ScanlineInfoTest, FetchRecordsOfDualPlayfieldLinesKeepAnEarlierFrame) {
    CopperList(kList).move(hw::kBplcon0, 0x3200).move(hw::kBplcon1, 0x0004).end();
    set_cop1lc(kList);
    decode();
    CopperList(kList).move(hw::kBplcon0, 0x3600).move(hw::kBplcon1, 0x0009).end();
    decode();
    int32_t scroll = -1;
    uint32_t pointers[kDisplayPlanes];
    EXPECT_EQ(native_render_line_info(50, pointers, nullptr, &scroll, nullptr), 3);
    EXPECT_EQ(scroll, 4);
}

TEST_F(ScanlineInfoTest, DiagnosticMappingNeedsAValidView) {
    CopperList(kList).move(hw::kBplcon1, 0x0035).move(hw::kDdfstrt, 0x0030).end();
    set_cop1lc(kList);
    decode();
    int32_t camera = 0, scroll = 0, xoff = 0, tile = 0, level = 0;
    write_game_view(1000, 0, 0, 0);
    // Camera 1000 with extents 0 and 0 gives an invalid view, so the mapping returns 0.
    EXPECT_EQ(native_diag_mapping(100, 50, &camera, &scroll, &xoff, &tile, &level), 0);

    struct Case {
        int camera, x;
        int32_t tile, level;
    };
    // xoff = 2 x $30 - 106 = -10, scroll 5: tile = (camera AND NOT 15) + x + 10 - 5,
    // level = x + 10 + camera - 16.
    const Case cases[] = {{1000, 50, 992 + 55, 1044}, {1007, 0, 992 + 5, 1001}, {0, 351, 356, 345}, {-3, 0, -11, -9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        write_game_view(c.camera, 0, 2000, 64);
        // ASSERT, so a failed mapping does not go on to compare untouched outputs.
        ASSERT_EQ(native_diag_mapping(100, c.x, &camera, &scroll, &xoff, &tile, &level), 1);
        EXPECT_EQ(camera, c.camera);
        EXPECT_EQ(scroll, 5);
        EXPECT_EQ(xoff, -10);
        EXPECT_EQ(tile, c.tile);
        EXPECT_EQ(level, c.level);
    }
    // With every output null, the mapping still reports success for a valid line and view.
    EXPECT_EQ(native_diag_mapping(100, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

// The fixed window is left 6, width 325, whatever the decoded lines hold.
TEST_F(ScanlineInfoTest, StandardDisplayWindow) {
    int32_t left = 0, width = 0;
    native_std_display_window(&left, &width);
    EXPECT_EQ(left, 6);
    EXPECT_EQ(width, 325);
    // Each output pointer may be null on its own or together.
    native_std_display_window(nullptr, &width);
    native_std_display_window(&left, nullptr);
    native_std_display_window(nullptr, nullptr);
}

}  // namespace
