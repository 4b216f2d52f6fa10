// The copper walk: which lines get which registers and colours, where the walk starts and stops,
// and the bitplane-pointer anchors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "display/tests/support/display_fixture.h"

namespace {

using display_test::CopperList;
using display_test::set_cop1lc;

constexpr uint32_t kList = 0x8000;

class CopperWalkTest : public DisplayTest {
protected:
    // Colour 0 of every line, as 12-bit colours where they match one.
    static std::vector<uint32_t> colour0_by_line() {
        std::vector<uint32_t> out;
        // Read through native_scanline_color0, so alpha is dropped: values are 0x00RRGGBB.
        for (int y = 0; y < kDisplayLines; ++y) out.push_back(native_scanline_color0(y));
        return out;
    }
    static std::vector<uint32_t> expected(std::initializer_list<std::pair<int, uint16_t>> runs) {
        // Each run: (first line, 12-bit colour 0 from there on).
        std::vector<uint32_t> out(kDisplayLines, 0);
        // Later runs overwrite from their first line on, so runs must come in line order; lines
        // before the first run stay 0.
        for (const auto& [first, rgb] : runs) {
            // argb's alpha is masked off to match the reader's 0x00RRGGBB form.
            for (int y = first; y < kDisplayLines; ++y) out[y] = argb(rgb) & 0xFFFFFF;
        }
        return out;
    }
};

TEST_F(CopperWalkTest, EmptyListGivesDefaultRecordsLivePaletteAndColourZero) {
    // A different colour for every index, so a record holding the wrong index's colour fails the
    // check.
    for (int i = 0; i < 32; ++i) hw_set_color(i, static_cast<uint16_t>(0x100 + 7 * i));
    CopperList(kList).end();
    set_cop1lc(kList);
    // Sentinel fill: every pixel must still be overwritten with colour 0 though no line has
    // planes.
    DisplayReadback::fill(0x12345678);
    decode();
    EXPECT_EQ(g_nanchors, 0);
    for (int y = 0; y < kDisplayLines; ++y) {
        const ScanLine& r = g_scan[y];
        ASSERT_EQ(r.bplcon0, 0x0200) << y;
        ASSERT_EQ(r.bplcon1, 0) << y;
        ASSERT_EQ(r.bpl1mod, 0) << y;
        ASSERT_EQ(r.bpl2mod, 0) << y;
        ASSERT_EQ(r.ddfstrt, 0x38) << y;
        ASSERT_EQ(r.ddfstop, 0xD0) << y;
        ASSERT_EQ(r.diwstrt, 0x2C81) << y;
        ASSERT_EQ(r.diwstop, 0x2CC1) << y;
        for (int i = 0; i < 32; ++i) ASSERT_EQ(r.colors[i], g_state.palette[i]) << y << " colour " << i;
        for (int x = 0; x < kDisplayWidth; ++x) ASSERT_EQ(pixel(x, y), g_state.palette[0]) << x << "," << y;
    }
    // One decode hands the widescreen capture over exactly once.
    EXPECT_EQ(DisplayReadback::promotions(), 1);
}

TEST_F(CopperWalkTest, WaitsFillLinesUpToTheirTarget) {
    struct Case {
        const char* what;
        std::function<void(CopperList&)> list;
        std::vector<uint32_t> colour0;
    };
    const Case cases[] = {
        {"WAIT $2C fills output lines 0-16", [](CopperList& l) { l.color(0, 0x100).wait(0x2C).color(0, 0x020).end(); },
         expected({{0, 0x100}, {17, 0x020}})},
        {"WAIT $FF then $10 reaches beam line 272, output line 245",
         [](CopperList& l) { l.color(0, 0x100).wait(0xFF).color(0, 0x020).wait(0x10).color(0, 0x003).end(); },
         expected({{0, 0x100}, {228, 0x020}, {245, 0x003}})},
        {"a WAIT past beam line 308 ends the walk",
         [](CopperList& l) { l.color(0, 0x100).wait(0xFF).color(0, 0x020).wait(0x40).color(0, 0x003).end(); },
         expected({{0, 0x100}, {228, 0x020}})},
        {"a WAIT above output line 0 applies from line 0",
         [](CopperList& l) { l.color(0, 0x100).wait(0x10).color(0, 0x020).end(); }, expected({{0, 0x020}})},
        {"WAITs for the same line in a row stay on it",
         [](CopperList& l) { l.wait(0x50).color(0, 0x100).wait(0x50).color(0, 0x020).end(); },
         expected({{0, 0x000}, {53, 0x020}})},
        {"a WAIT's horizontal position and mask are ignored",
         [](CopperList& l) { l.color(0, 0x100).words(0x2CE1, 0x80FE).color(0, 0x020).end(); },
         expected({{0, 0x100}, {17, 0x020}})},
        {"the end marker stops the walk", [](CopperList& l) { l.color(0, 0x100).end().color(0, 0x020); },
         expected({{0, 0x100}})},
        {"$FFFF with another even word is a WAIT for $FF",
         [](CopperList& l) { l.color(0, 0x100).words(0xFFFF, 0x7FFE).color(0, 0x020).end(); },
         expected({{0, 0x100}, {228, 0x020}})},
        {"a SKIP always skips the next instruction",
         [](CopperList& l) { l.color(0, 0x100).skip(0x50).color(0, 0x020).wait(0x50).color(0, 0x003).end(); },
         expected({{0, 0x100}, {53, 0x003}})},
        {"copper jumps and location writes are not followed",
         [](CopperList& l) {
             // The writes to COP1LCH, COP1LCL and 0x088 act as plain moves: the walk goes straight
             // on to the colour move after them, so 0x020 fills every line.
             l.color(0, 0x100).move(hw::kCop1lch, 0).move(hw::kCop1lcl, kList).move(0x088, 0).color(0, 0x020).end();
         },
         expected({{0, 0x020}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CopperList list(kList);
        c.list(list);
        set_cop1lc(kList);
        decode();
        EXPECT_EQ(colour0_by_line(), c.colour0);
        // Zeroes the list area after each case so nothing a case wrote, such as the move left
        // after an end marker, lingers into the next.
        std::memset(g_mem + kList, 0, 0x100);
    }
}

TEST_F(CopperWalkTest, MovesSetTheirRegistersOnly) {
    struct Case {
        const char* what;
        uint32_t reg;
        uint16_t value;
        std::function<int64_t(const ScanLine&)> field;
        int64_t expected;
    };
    const Case cases[] = {
        {"BPLCON0", 0x100, 0x4200, [](const ScanLine& r) { return r.bplcon0; }, 0x4200},
        {"BPLCON1", 0x102, 0x0033, [](const ScanLine& r) { return r.bplcon1; }, 0x0033},
        {"BPL1MOD is signed", 0x108, 0xFFFE, [](const ScanLine& r) { return r.bpl1mod; }, -2},
        {"BPL2MOD", 0x10A, 0x0028, [](const ScanLine& r) { return r.bpl2mod; }, 40},
        {"DDFSTRT", 0x092, 0x0030, [](const ScanLine& r) { return r.ddfstrt; }, 0x30},
        {"DDFSTOP", 0x094, 0x00C8, [](const ScanLine& r) { return r.ddfstop; }, 0xC8},
        {"DIWSTRT", 0x08E, 0x2A71, [](const ScanLine& r) { return r.diwstrt; }, 0x2A71},
        {"DIWSTOP", 0x090, 0x30D1, [](const ScanLine& r) { return r.diwstop; }, 0x30D1},
        {"COLOR31 expands like the chip registers", 0x1BE, 0x0888, [](const ScanLine& r) { return r.colors[31]; },
         0xFF8C8A8C},
        {"COLOR00 ignores the top nibble", 0x180, 0xF111, [](const ScanLine& r) { return r.colors[0]; }, 0xFF101010},
        {"the register offset wraps at $200", 0x380, 0x0FFF, [](const ScanLine& r) { return r.colors[0]; }, 0xFFFFFFFF},
        {"an unmodelled register changes nothing", 0x1C0, 0x0FFF, [](const ScanLine& r) { return r.colors[0]; },
         0xFF000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Colour 0 is reset to black so the last two cases compare against a known start.
        hw_set_color(0, 0x000);
        CopperList(kList).move(c.reg, c.value).end();
        set_cop1lc(kList);
        decode();
        EXPECT_EQ(c.field(g_scan[0]), c.expected);
        EXPECT_EQ(c.field(g_scan[kDisplayLines - 1]), c.expected);
    }
}

TEST_F(CopperWalkTest, StartsAtTheFallbackListWhenCop1lcIsOutsideChipRam) {
    CopperList(0x7BC8).color(0, 0x00F).end();
    CopperList(0x1000).color(0, 0x0F0).end();
    CopperList(0x12344).color(0, 0xF00).end();
    // This list's end marker finishes exactly at 0x7FFFF, the last byte of chip RAM.
    CopperList(0x7FFF8).color(0, 0xFF0).end();
    // The table expects 0, 0xFFE, 0x80000 and 0xFFFFFFFF to fall back to the list at 0x7BC8, an
    // odd 0x12345 to start at 0x12344, and 0xA12344 to read as 0x12344.
    const struct {
        uint32_t cop1lc;
        uint16_t colour;
    } cases[] = {
        {0x000000, 0x00F}, {0x000FFE, 0x00F}, {0x001000, 0x0F0}, {0x012345, 0xF00},
        {0xA12344, 0xF00}, {0x07FFF8, 0xFF0}, {0x080000, 0x00F}, {0xFFFFFFFF, 0x00F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cop1lc);
        set_cop1lc(c.cop1lc);
        decode();
        EXPECT_EQ(native_scanline_color0(0), argb(c.colour) & 0xFFFFFF);
    }
}

// The walk reads nothing past $7FFFF and ends on lists without an end marker.
TEST_F(CopperWalkTest, EndsAtTheEndOfChipRam) {
    // Moves up to the last whole instruction at $7FFFC; guest RAM beyond chip RAM holds more.
    CopperList list(0x7FF00);
    // Four-byte moves fill 0x7FF00-0x7FFFF, the last setting colour 0 to (0x80000 - 0x7FF00) / 4 -
    // 1 = 63.
    for (uint16_t i = 0; list.next() < 0x80000; ++i) list.color(0, i & 0xFFF);
    // Had the walk gone past chip RAM, this list would also set colour 1; colour 1 keeping its
    // palette value shows it stopped.
    CopperList(0x80000).color(0, 0xFFF).color(1, 0xFFF).end();
    set_cop1lc(0x7FF00);
    decode();
    EXPECT_EQ(native_scanline_color0(0), argb((0x80000 - 0x7FF00) / 4 - 1) & 0xFFFFFF);
    EXPECT_EQ(g_scan[0].colors[1], g_state.palette[1]);

    // A WAIT in the last whole instruction still counts: its anchor is there.
    CopperList(0x7FFF4).pointer(1, 0x21000).wait(0x80);
    set_cop1lc(0x7FFF4);
    decode();
    ASSERT_EQ(g_nanchors, 1);
    EXPECT_EQ(g_anchors[0].pointers[0], 0x21000u);

    // Zeroed chip RAM is 130,000 ignored moves.
    std::memset(g_mem, 0, 0x80000);
    set_cop1lc(0x1000);
    hw_set_color(0, 0x123);
    decode();
    for (int y = 0; y < kDisplayLines; ++y) ASSERT_EQ(g_scan[y].bplcon0, 0x0200);
    EXPECT_EQ(native_scanline_color0(140), argb(0x123) & 0xFFFFFF);
}

TEST_F(CopperWalkTest, WithoutGuestMemoryEveryLineHasTheStartState) {
    hw_set_color(0, 0x0A5);
    set_cop1lc(kList);
    // Guest memory is released before the decode; the records and frame must still come out in the
    // start state with the live colour 0.
    rt_fini();
    decode();
    EXPECT_EQ(g_nanchors, 0);
    for (int y = 0; y < kDisplayLines; ++y) {
        ASSERT_EQ(g_scan[y].bplcon0, 0x0200) << y;
        for (int x = 0; x < kDisplayWidth; ++x) ASSERT_EQ(pixel(x, y), argb(0x0A5)) << x << "," << y;
    }
}

TEST_F(CopperWalkTest, AlternatingWaitsWrapPastTheLastLineAndEnd) {
    CopperList list(kList);
    // Each round is WAIT $FF, WAIT $10 and a colour move numbered i.
    for (int i = 1; i <= 1000; ++i) list.wait(0xFF).wait(0x10).color(0, static_cast<uint16_t>(i));
    list.end();
    set_cop1lc(kList);
    decode();
    // WAIT $FF (255), $10 (272), $FF (511): the walk ends after the first colour move.
    EXPECT_EQ(native_scanline_color0(244), 0u);
    EXPECT_EQ(native_scanline_color0(245), argb(1) & 0xFFFFFF);
    EXPECT_EQ(native_scanline_color0(281), argb(1) & 0xFFFFFF);
}

TEST_F(CopperWalkTest, PointerWritesBecomeAnchorsAtTheNextWait) {
    struct Anchor {
        int line;
        uint8_t mask;
        std::vector<uint32_t> pointers;
    };
    struct Case {
        const char* what;
        std::function<void(CopperList&)> list;
        std::vector<Anchor> anchors;
    };
    // P3 = 0x7FFFE is the highest even address in chip RAM; a mask has bit i set for plane i + 1.
    const uint32_t P1 = 0x21000, P2 = 0x22002, P3 = 0x7FFFE;
    const Case cases[] = {
        {"high and low words before the first WAIT anchor at line 0",
         [&](CopperList& l) { l.pointer(1, P1).wait(0x40).end(); },
         {{0, 0x01, {P1, 0, 0, 0, 0, 0}}}},
        {"the anchor's line is where the lines were filled before the WAIT",
         [&](CopperList& l) { l.wait(0x40).pointer(2, P2).wait(0x50).end(); },
         {{37, 0x02, {0, P2, 0, 0, 0, 0}}}},
        {"planes of one group share an anchor",
         [&](CopperList& l) { l.pointer(1, P1).pointer(3, P3).wait(0x30).end(); },
         {{0, 0x05, {P1, 0, P3, 0, 0, 0}}}},
        {"a low word without its high word is ignored",
         [&](CopperList& l) { l.move(0x0E2, 0x1234).wait(0x30).end(); },
         {}},
        {"a high word alone is no reload", [&](CopperList& l) { l.move(0x0E0, 0x0002).wait(0x30).end(); }, {}},
        {"an anchor clears the seen high words",
         [&](CopperList& l) { l.pointer(1, P1).wait(0x30).move(0x0E2, 0x5678).wait(0x40).end(); },
         {{0, 0x01, {P1, 0, 0, 0, 0, 0}}}},
        {"a high word keeps counting until an anchor takes it",
         [&](CopperList& l) { l.move(0x0E0, 0x0002).wait(0x30).move(0x0E2, 0x1000).wait(0x40).end(); },
         {{21, 0x01, {0x21000, 0, 0, 0, 0, 0}}}},
        {"each group of writes gives its own anchor",
         [&](CopperList& l) { l.pointer(6, P1).wait(0x30).pointer(6, P2).wait(0x40).end(); },
         {{0, 0x20, {0, 0, 0, 0, 0, P1}}, {21, 0x20, {0, 0, 0, 0, 0, P2}}}},
        {"pointer writes after the last WAIT give no anchor",
         [&](CopperList& l) { l.wait(0x30).pointer(1, P1).end(); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(g_mem + kList, 0, 0x200);
        CopperList list(kList);
        c.list(list);
        set_cop1lc(kList);
        decode();
        std::vector<Anchor> got;
        for (int i = 0; i < g_nanchors; ++i) {
            const PlaneAnchor& a = g_anchors[i];
            // Copied into vectors so a whole anchor, pointers included, compares in one check.
            got.push_back({a.line, a.mask, std::vector<uint32_t>(a.pointers, a.pointers + kDisplayPlanes)});
        }
        ASSERT_EQ(got.size(), c.anchors.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, c.anchors[i].line) << i;
            EXPECT_EQ(got[i].mask, c.anchors[i].mask) << i;
            EXPECT_EQ(got[i].pointers, c.anchors[i].pointers) << i;
        }
    }
}

TEST_F(CopperWalkTest, KeepsThe290FirstAnchors) {
    CopperList list(kList);
    for (uint32_t i = 0; i < 300; ++i) list.pointer(1, 0x20000 + 2 * i).wait(0x30);
    list.end();
    set_cop1lc(kList);
    decode();
    ASSERT_EQ(g_nanchors, kDisplayMaxAnchors);
    EXPECT_EQ(g_anchors[0].line, 0);
    EXPECT_EQ(g_anchors[1].line, 21);
    // The last kept anchor holds the 290th group's pointer, 0x20000 + 2 * 289, so the first 290
    // are kept and the rest dropped.
    EXPECT_EQ(g_anchors[kDisplayMaxAnchors - 1].pointers[0], 0x20000u + 2 * (kDisplayMaxAnchors - 1));
    // Anchors never go back in line order, even with many on one line.
    for (int i = 1; i < g_nanchors; ++i) ASSERT_LE(g_anchors[i - 1].line, g_anchors[i].line);
}

}  // namespace
