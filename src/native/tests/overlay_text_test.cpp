// The overlay primitives and the toast: glyph mapping, pen advance, clipping on every edge of a
// guarded frame, the toast's text, frames and accents, readers on another thread, and a golden
// image of a text sample with a toast.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "native/overlay_text.h"
#include "testing/expect_golden.h"
#include "testing/guarded_frame.h"
#include "testing/png_image.h"

namespace {

// The colour every guarded frame starts filled with, so any pixel still equal to it was never
// drawn on.
constexpr uint32_t kBack = 0xFF000000;
constexpr uint32_t kInk = 0xFFFFEE00;

// The overlay draws into a guarded frame of its own size.
class GuardedFrame : public test_support::GuardedFrame {
public:
    // Each frame also sets the overlay size to its own, which is what the toast centres on: the
    // same "STATE SAVED" toast lands at x 135 in a 352-wide frame and at 439 in a 960-wide one.
    GuardedFrame(int width, int height) : test_support::GuardedFrame(width, height, kBack) {
        pc_overlay_set_dims(width, height);
    }
};

class OverlayTextTest : public ::testing::Test {
protected:
    // An empty toast is shown before each test so no text or count carries over; TearDown's size
    // of 0 by 0 falls back to 352 by 282.
    void SetUp() override { pc_toast_show("", 0); }
    void TearDown() override { pc_overlay_set_dims(0, 0); }
};

// The glyph order is space, then punctuation, digits 7 to 16, letters 21 to 46, then > < / + at 47
// to 50. Lower case shares the capital's index ('a' and 'A' are both 21), and any character
// outside the set, including bytes of 0x80 and above, gives -1.
TEST_F(OverlayTextTest, CharactersMapToTheirGlyphsAndLowerCaseToCapitals) {
    const struct {
        char c;
        int glyph;
    } cases[] = {
        {' ', 0},  {'!', 1},  {'"', 2},   {'\'', 3}, {',', 4},   {'-', 5},     {'.', 6},     {'0', 7},
        {'9', 16}, {':', 17}, {'?', 18},  {'(', 19}, {')', 20},  {'A', 21},    {'Z', 46},    {'a', 21},
        {'m', 33}, {'z', 46}, {'>', 47},  {'<', 48}, {'/', 49},  {'+', 50},    {'#', -1},    {'@', -1},
        {'[', -1}, {'=', -1}, {'\\', -1}, {'*', -1}, {'\n', -1}, {'\x80', -1}, {'\xFF', -1},
    };
    for (const auto& c : cases) {
        // Cast through unsigned char so the trace shows 128 to 255 for high bytes even where char
        // is signed.
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
        EXPECT_EQ(glyph_idx(c.c), c.glyph);
    }
    // pc_font_glyph gives nullptr for any index outside 0 to kFontGlyphs - 1.
    EXPECT_EQ(pc_font_glyph(-1), nullptr);
    EXPECT_EQ(pc_font_glyph(kFontGlyphs), nullptr);
}

// The returned pen is x + 6 * scale * length. A scale of 0 or below counts as 1 ("A" at 0 gives 6
// for both 0 and -4), unknown characters still advance ("a#b" at -20, scale 2: -20 + 3 * 12 = 16),
// and a null text returns x. The pen moves past the frame (400 gives 418 in a 64-wide frame) and
// stops at INT_MAX rather than wrapping.
TEST_F(OverlayTextTest, ThePenAdvancesSixPixelsTimesTheScalePerCharacter) {
    const struct {
        const char* text;
        int x;
        int scale;
        int pen;
    } cases[] = {
        {"AB", 0, 1, 12},
        {"AB", 0, 2, 24},
        {"A", 5, 3, 23},
        {"A", 0, 0, 6},
        {"A", 0, -4, 6},
        {"#", 7, 1, 13},
        {"a#b", -20, 2, 16},
        {"", 10, 2, 10},
        {nullptr, 10, 1, 10},
        {"ABC", 400, 1, 418},
        {"W", INT_MAX - 3, 1, INT_MAX},
    };
    GuardedFrame f(64, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text != nullptr ? c.text : "(null)") + " scale " + std::to_string(c.scale));
        EXPECT_EQ(pc_draw_text(f.frame(), c.x, 2, c.text, c.scale, kInk), c.pen);
    }
    // 3 + 4 * 6 = 27, the same as scale 1.
    EXPECT_EQ(draw_text(f.frame(), 3, 2, "ABCD", kInk), 27) << "unscaled text is scale 1";
    EXPECT_TRUE(f.guards_intact());
}

// Each pixel is mapped back to its font column and row, with bit 0x10 as the leftmost column.
TEST_F(OverlayTextTest, EachFontBitBecomesAScaleByScaleBlock) {
    for (const int scale : {1, 2, 3}) {
        SCOPED_TRACE(scale);
        GuardedFrame f(48, 32);
        pc_draw_text(f.frame(), 4, 3, "R", scale, kInk);
        const uint8_t* rows = pc_font_glyph(glyph_idx('R'));
        for (int y = 0; y < f.height(); ++y) {
            for (int x = 0; x < f.width(); ++x) {
                const int col = (x - 4) / scale;
                const int row = (y - 3) / scale;
                // The x >= 4 and y >= 3 checks are needed because integer division truncates
                // toward zero: at x 3 with scale 2, (3 - 4) / 2 is 0, which would otherwise read
                // as column 0.
                const bool inside = x >= 4 && y >= 3 && col < kFontColumns && row < kFontRows;
                const bool set = inside && (rows[row] & (0x10 >> col)) != 0;
                ASSERT_EQ(f.at(x, y), set ? kInk : kBack) << "at " << x << "," << y;
            }
        }
    }
}

// Unknown bytes, including each byte above 0x7F, draw nothing but still take a full blank cell, so
// they match spaces pixel for pixel.
TEST_F(OverlayTextTest, LowerCaseDrawsAsUpperCaseAndUnknownCharactersDrawNothing) {
    const struct {
        const char* a;
        const char* b;
    } same[] = {
        {"hello, world?", "HELLO, WORLD?"}, {"a", "A"}, {"A#B", "A B"}, {"#~*", "   "}, {"\x80\xC3\xA9", "   "},
    };
    for (const auto& c : same) {
        SCOPED_TRACE(c.a);
        GuardedFrame fa(96, 12);
        pc_draw_text(fa.frame(), 1, 2, c.a, 1, kInk);
        const std::vector<uint32_t> a = fa.pixels();
        GuardedFrame fb(96, 12);
        pc_draw_text(fb.frame(), 1, 2, c.b, 1, kInk);
        EXPECT_EQ(a, fb.pixels());
    }
    GuardedFrame blank(32, 12);
    pc_draw_text(blank.frame(), 1, 2, "#", 1, kInk);
    EXPECT_EQ(blank.pixels(), std::vector<uint32_t>(32 * 12, kBack)) << "'#' draws nothing";
}

// Text and rectangles crossing each edge match the same drawing in a frame large enough to hold
// them whole, cut to the small frame; nothing lands outside it.
TEST_F(OverlayTextTest, DrawingIsClippedToEveryEdgeOfTheFrame) {
    // The margin must exceed how far any case starts above or left of the frame; the case at -39
    // lands at 1,1 in the large frame, so it is still drawn whole there.
    constexpr int kW = 24;
    constexpr int kH = 12;
    constexpr int kMargin = 40;
    const struct {
        const char* what;
        int x;
        int y;
        int scale;
        int rect_w;
        int rect_h;
    } cases[] = {
        {"left edge at x = -3", -3, 2, 1, 5, 3},
        {"right edge", 20, 2, 1, 9, 3},
        {"top edge", 2, -4, 1, 3, 6},
        {"bottom edge", 2, 9, 1, 3, 6},
        {"top-left corner", -2, -3, 2, 6, 6},
        {"bottom-right corner", 19, 8, 2, 9, 9},
        {"larger than the frame", -7, -9, 5, 40, 30},
        {"far off to the left and above", -39, -39, 1, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedFrame whole(kW + 2 * kMargin, kH + 2 * kMargin);
        pc_fill_rect(whole.frame(), c.x + kMargin, c.y + kMargin, c.rect_w, c.rect_h, 0xFF203040);
        pc_draw_text(whole.frame(), c.x + kMargin, c.y + kMargin, "WM8", c.scale, kInk);

        GuardedFrame f(kW, kH);
        pc_fill_rect(f.frame(), c.x, c.y, c.rect_w, c.rect_h, 0xFF203040);
        pc_draw_text(f.frame(), c.x, c.y, "WM8", c.scale, kInk);
        EXPECT_TRUE(f.guards_intact());
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                // The small frame must equal the 24 by 12 window of the large one at offset
                // kMargin.
                ASSERT_EQ(f.at(x, y), whole.at(x + kMargin, y + kMargin)) << "at " << x << "," << y;
            }
        }
    }

    // "A" at x = -3 keeps only its columns 3 and 4, at x 0 and 1.
    GuardedFrame f(kW, kH);
    // Columns 0 to 2 of the glyph fall at x -3 to -1 and are cut; bits 0x02 and 0x01 land at x 0
    // and 1, and x 2 is the blank gap after the glyph.
    pc_draw_text(f.frame(), -3, 0, "A", 1, kInk);
    const uint8_t* a = pc_font_glyph(glyph_idx('A'));
    for (int row = 0; row < kFontRows; ++row) {
        EXPECT_EQ(f.at(0, row) == kInk, (a[row] & 0x02) != 0) << "row " << row;
        EXPECT_EQ(f.at(1, row) == kInk, (a[row] & 0x01) != 0) << "row " << row;
        EXPECT_EQ(f.at(2, row), kBack);
    }
}

// Positions and sizes at the int limits must neither wrap into the frame nor write past its
// guards, and a null frame is ignored.
TEST_F(OverlayTextTest, ExtremeSizesAndPositionsStayInsideTheFrame) {
    GuardedFrame f(16, 8);
    pc_draw_text(f.frame(), INT_MIN, INT_MIN, "W", INT_MAX, kInk);
    pc_draw_text(f.frame(), INT_MAX, INT_MAX, "W", INT_MAX, kInk);
    pc_fill_rect(f.frame(), INT_MAX, INT_MAX, INT_MAX, INT_MAX, kInk);
    pc_fill_rect(f.frame(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, kInk);
    pc_draw_text(nullptr, 0, 0, "W", 1, kInk);
    pc_fill_rect(nullptr, 0, 0, 4, 4, kInk);
    EXPECT_TRUE(f.guards_intact());
    EXPECT_EQ(f.pixels(), std::vector<uint32_t>(16 * 8, kBack)) << "nothing reached the frame";

    // At scale 1000000 the glyph's first block spans -500000 to 499999 on both axes, covering the
    // whole 16 by 8 frame.
    pc_draw_text(f.frame(), -500000, -500000, "W", 1000000, kInk);  // one block covers it all
    EXPECT_EQ(f.pixels(), std::vector<uint32_t>(16 * 8, kInk));
    EXPECT_TRUE(f.guards_intact());
}

// Widths or heights of 0 or below fill nothing; otherwise the count is w * h (3 by 2 fills 6).
TEST_F(OverlayTextTest, RectanglesOfNoWidthOrHeightDrawNothing) {
    const struct {
        int w;
        int h;
        int filled;
    } cases[] = {{0, 4, 0}, {4, 0, 0}, {-3, 4, 0}, {4, -1, 0}, {1, 1, 1}, {3, 2, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        GuardedFrame f(8, 8);
        pc_fill_rect(f.frame(), 2, 2, c.w, c.h, kInk);
        const std::vector<uint32_t> px = f.pixels();
        EXPECT_EQ(std::count(px.begin(), px.end(), kInk), c.filled);
    }
}

// Each dimension falls back on its own: a width of 0 or below becomes 352 and a height of 0 or
// below becomes 282.
TEST_F(OverlayTextTest, TheOverlaySizeFallsBackTo352By282) {
    const struct {
        int w;
        int h;
        int want_w;
        int want_h;
    } cases[] = {{960, 282, 960, 282}, {0, 0, 352, 282}, {-5, 100, 352, 100}, {200, -1, 200, 282}};
    for (const auto& c : cases) {
        pc_overlay_set_dims(c.w, c.h);
        EXPECT_EQ(pc_overlay_w(), c.want_w);
        EXPECT_EQ(pc_overlay_h(), c.want_h);
    }
}

// ---- Toast -------------------------------------------------------------------------------------

TEST_F(OverlayTextTest, TheToastKeepsAtMost95Characters) {
    // Texts longer than 95 keep only their first 95 characters.
    const std::string long_text(500, 'X');
    const std::string exactly(95, 'Y');
    const std::string one_more = exactly + "Z";
    const struct {
        const char* what;
        const char* text;
        std::string kept;
        int visible;
    } cases[] = {
        {"empty", "", "", 0},
        {"null", nullptr, "", 0},
        {"short", "STATE SAVED", "STATE SAVED", 1},
        {"95 characters", exactly.c_str(), exactly, 1},
        {"96 characters", one_more.c_str(), exactly, 1},
        {"500 characters", long_text.c_str(), long_text.substr(0, 95), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Showing resets frames_left to kToastFrames even for an empty or null text, but only a
        // non-empty text is visible.
        pc_toast_show(c.text, 0);
        const PcToastView v = pc_toast_view();
        EXPECT_EQ(std::string(v.text), c.kept);
        EXPECT_EQ(v.frames_left, kToastFrames);
        EXPECT_EQ(pc_toast_visible(), c.visible);
    }
}

// The box is 95 * 6 + 16 = 586 wide, 8 pixels of padding each side, so centring gives (352 - 586)
// / 2 = -117.
TEST_F(OverlayTextTest, A95CharacterToastIs586PixelsWideAndClippedOnBothSides) {
    GuardedFrame f(352, 282);
    pc_toast_show(std::string(95, 'W').c_str(), 0);
    pc_toast_overlay(f.frame());
    EXPECT_TRUE(f.guards_intact());
    // The box runs from x = -117 to 468: its top and bottom borders cross the whole frame, its
    // side borders are off it.
    for (int x = 0; x < 352; ++x) {
        ASSERT_EQ(f.at(x, 14), kToastAccentNormal) << x;
        ASSERT_EQ(f.at(x, 29), kToastAccentNormal) << x;
        ASSERT_EQ(f.at(x, 15), kToastBackground) << x;
    }
    // Rows 13 and 30 stay untouched, so the box covers exactly rows 14 to 29.
    EXPECT_EQ(f.at(0, 13), kBack);
    EXPECT_EQ(f.at(0, 30), kBack);
    // The text starts at -109: the 19th W starts at x = -1 (row 0 of W sets columns 0 and 4).
    EXPECT_EQ(f.at(0, 19), kToastBackground);
    EXPECT_EQ(f.at(3, 19), 0xFFFFFFFFu) << "the 19th W's column 4";
    EXPECT_EQ(f.at(5, 19), 0xFFFFFFFFu) << "the 20th W's column 0";
}

// The width 82 is 11 * 6 + 16; an odd frame floors the centring, (331 - 82) / 2 = 124.
TEST_F(OverlayTextTest, TheToastBoxIsCentredWithItsAccentBorderAndWhiteText) {
    const struct {
        const char* what;
        int width;
        int warning;
        uint32_t accent;
        int left;  // (width - 82) / 2 for the 11 characters of "STATE SAVED"
    } cases[] = {
        {"normal at 352", 352, 0, kToastAccentNormal, 135},      {"warning at 352", 352, 1, kToastAccentWarning, 135},
        {"any nonzero warns", 352, 7, kToastAccentWarning, 135}, {"normal at 960", 960, 0, kToastAccentNormal, 439},
        {"odd width 331", 331, 1, kToastAccentWarning, 124},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedFrame f(c.width, 282);
        pc_toast_show("STATE SAVED", c.warning);
        EXPECT_EQ(pc_toast_view().accent, c.accent);
        pc_toast_overlay(f.frame());
        const int right = c.left + 82 - 1;
        for (const int y : {14, 29}) {
            EXPECT_EQ(f.at(c.left, y), c.accent);
            EXPECT_EQ(f.at(right, y), c.accent);
        }
        EXPECT_EQ(f.at(c.left, 22), c.accent);
        EXPECT_EQ(f.at(right, 22), c.accent);
        // The pixel just outside each side border stays background, so the border is one pixel
        // wide.
        EXPECT_EQ(f.at(c.left - 1, 22), kBack);
        EXPECT_EQ(f.at(right + 1, 22), kBack);
        EXPECT_EQ(f.at(c.left + 1, 15), kToastBackground);
        // "S" has row 0 = 0F: its first set column is 1.
        EXPECT_EQ(f.at(c.left + 8, 19), kToastBackground);
        EXPECT_EQ(f.at(c.left + 9, 19), 0xFFFFFFFFu);
        EXPECT_TRUE(f.guards_intact());
    }
}

// Each overlay call takes one frame off the count: visible with 160 left after showing, hidden at
// 0 after 160 calls, and the count stays at 0 after more calls.
TEST_F(OverlayTextTest, AToastIsDrawnIn160FramesAndANewOneStartsThemAgain) {
    GuardedFrame f(352, 282);
    const struct {
        int drawn;  // overlays since the toast was shown
        int visible, frames_left;
    } counts[] = {{0, 1, 160}, {1, 1, 159}, {159, 1, 1}, {160, 0, 0}, {161, 0, 0}};
    for (const auto& c : counts) {
        pc_toast_show("HELLO", 0);
        for (int i = 0; i < c.drawn; ++i) pc_toast_overlay(f.frame());
        EXPECT_EQ(pc_toast_visible(), c.visible) << c.drawn;
        EXPECT_EQ(pc_toast_view().frames_left, c.frames_left) << c.drawn;
    }
    pc_toast_show("HELLO", 0);
    // "HELLO" is 5 * 6 + 16 = 46 wide, so its box starts at x 153.
    const int left = (352 - 46) / 2;
    int drawn = 0;
    for (int frame = 0; frame < 400; ++frame) {
        // The border pixel is cleared before every call, so it is counted only when that call drew
        // it.
        f.frame()[14 * 352 + left] = kBack;
        pc_toast_overlay(f.frame());
        if (f.at(left, 14) == kToastAccentNormal) ++drawn;
        if (frame == 99) {
            EXPECT_EQ(pc_toast_view().frames_left, kToastFrames - 100);
        }
    }
    EXPECT_EQ(drawn, kToastFrames);
    EXPECT_EQ(pc_toast_visible(), 0);
    EXPECT_EQ(std::string(pc_toast_view().text), "HELLO") << "the text stays, hidden";

    pc_toast_show("HELLO", 0);
    for (int frame = 0; frame < 50; ++frame) pc_toast_overlay(f.frame());
    // A replacement shown 50 frames in gets a full 160 frames; only warning-accent draws are
    // counted, so leftover "HELLO" draws cannot count.
    pc_toast_show("AGAIN", 1);
    drawn = 0;
    for (int frame = 0; frame < 400; ++frame) {
        f.frame()[14 * 352 + left] = kBack;
        pc_toast_overlay(f.frame());
        if (f.at(left, 14) == kToastAccentWarning) ++drawn;
    }
    EXPECT_EQ(drawn, kToastFrames) << "the replacement restarts the count";

    // An empty toast neither draws nor counts down.
    pc_toast_show("", 0);
    const std::vector<uint32_t> before = f.pixels();
    pc_toast_overlay(f.frame());
    EXPECT_EQ(f.pixels(), before) << "an empty toast draws nothing";
    EXPECT_EQ(pc_toast_view().frames_left, kToastFrames) << "and does not count down";
}

// Control-route workers read the toast while the main thread shows and draws it: a reader sees
// either the old or the new text whole, never a mix.
TEST_F(OverlayTextTest, ReadersOnAnotherThreadSeeWholeTexts) {
    const std::string a(95, 'A');
    const std::string b = "SHORT";
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // The reader accepts an empty text because it can read the toast that SetUp cleared before the
    // first show.
    std::thread reader([&] {
        while (!stop.load()) {
            const PcToastView v = pc_toast_view();
            const std::string text = v.text;
            if (text != a && text != b && !text.empty()) ++torn;
            (void)pc_toast_visible();
        }
    });
    GuardedFrame f(352, 282);
    for (int i = 0; i < 20000; ++i) {
        // Odd runs show the 95 A's and even runs "SHORT"; i & 2 turns the warning on and off every
        // two runs, so the accent also changes under the reader.
        pc_toast_show((i & 1) != 0 ? a.c_str() : b.c_str(), i & 2);
        pc_toast_overlay(f.frame());
    }
    // The reader is stopped and joined before its torn count is read.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(f.guards_intact());
}

// ---- Golden images -----------------------------------------------------------------------------

void expect_golden(const std::string& name, const GuardedFrame& f) {
    test_support::expect_golden(GOLDEN_DIR, GOLDEN_ACTUAL_DIR, name, f.pixels(), f.width(), f.height());
}

TEST_F(OverlayTextTest, ATextSampleAndAToastMatchTheGoldenImage) {
    constexpr int kW = 352;
    constexpr int kH = 64;
    GuardedFrame f(kW, kH);
    pc_fill_rect(f.frame(), 0, 0, kW, kH, 0xFF283040);
    // The lower-case half must render the same glyphs as the capitals.
    draw_text(f.frame(), 4, 2, "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz", 0xFFE0E0E0);
    pc_toast_show("STATE SAVED", 0);
    // The toast fills rows 14 to 29, between this line at y 2 and the next at y 33, so neither
    // text covers it.
    pc_toast_overlay(f.frame());
    // The trailing '#' leaves one blank cell.
    draw_text(f.frame(), 4, 33, "0123456789 !\"',-.:?() #", 0xFFFFD080);
    // Starting at x -3 cuts the left columns of the first scaled "S".
    pc_draw_text(f.frame(), -3, 43, "SCALE 2: OK?", 2, 0xFF80C0FF);
    // The rectangle reaches x 360 and is cut at the right edge, x 351.
    pc_fill_rect(f.frame(), 300, 44, 60, 12, 0xFFC04040);
    EXPECT_TRUE(f.guards_intact());
    expect_golden("overlay_text", f);
}

// The glyphs past the letters, in the texts that draw them and enlarged beside the minus and
// the parentheses they are drawn to match.
TEST_F(OverlayTextTest, TheMarkerArrowsSlashAndPlusMatchTheGoldenImage) {
    // Texts of each glyph past the letters are drawn at scale 1, then enlarged at scale 2 next to
    // the minus and parentheses for comparison; all stay inside the 220-pixel width, the widest
    // ending at x 212.
    GuardedFrame f(220, 46);
    pc_fill_rect(f.frame(), 0, 0, f.width(), f.height(), 0xFF101830);
    draw_text(f.frame(), 4, 3, "> RESUME", 0xFFFFE070);
    draw_text(f.frame(), 70, 3, "< WORLD 2 >", 0xFFFFD040);
    draw_text(f.frame(), 4, 13, "DPLEFT, LEFTX-  DPRIGHT, LEFTX+", 0xFF90A0D0);
    draw_text(f.frame(), 4, 23, "UP/DN LEVEL  L/R WORLD  LCTRL+UP", 0xFF808080);
    pc_draw_text(f.frame(), 200, 3, "<", 2, 0xFFE0E0E0);
    pc_draw_text(f.frame(), 4, 33, "( > < / + - )", 1, 0xFFE0E0E0);
    pc_draw_text(f.frame(), 90, 32, "<>/+-()", 2, 0xFFE0E0E0);
    EXPECT_TRUE(f.guards_intact());
    expect_golden("overlay_symbols", f);
}

}  // namespace
