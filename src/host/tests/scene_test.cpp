// The scene without SDL: arena and quad table limits, the software
// compositors (band, clipping, transparency, palette rows), atlas shelves,
// background bands and the clipping of overlay rectangles.
#include "host/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

std::unique_ptr<scene> fresh_scene() {
    auto s = std::make_unique<scene>();
    scene_reset(s.get());
    return s;
}

// Each case starts from a fresh scene, optionally takes used_before bytes, then asks for n. A
// granted block starts right at the previous used mark, and the request is rounded up to a
// multiple of 4. For example, 7 bytes at 8 MiB - 8 round to 8 and reach exactly 8 MiB, so the
// request is granted. Nine bytes round to 12 and would pass 8 MiB, so the request is refused and
// arena_used stays at 8 MiB - 8.
TEST(Scene, ArenaRequestsRoundToFourAndStopAt8MiB) {
    struct Case {
        std::uint64_t used_before;
        std::uint64_t n;
        bool granted;
        std::uint64_t used_after;
    };
    // A zero request is granted without using any space. The last three cases fail only if the
    // size is checked in 64 bits both before and after rounding.
    const Case cases[] = {
        {0, 5, true, 8},
        {0, 0, true, 0},
        {0, 4, true, 4},
        {0, 8 * kMiB, true, 8 * kMiB},
        {0, 8 * kMiB + 1, false, 0},
        {8 * kMiB - 8, 8, true, 8 * kMiB},
        {8 * kMiB - 8, 7, true, 8 * kMiB},
        {8 * kMiB - 8, 9, false, 8 * kMiB - 8},
        {8 * kMiB - 8, 5, true, 8 * kMiB},
        {4, std::numeric_limits<std::uint64_t>::max(), false, 4},
        {4, std::numeric_limits<std::uint64_t>::max() - 2, false, 4},  // would wrap to 0 when rounded
        {0, (std::uint64_t{1} << 32) + 4, false, 0},                   // 4 in 32 bits
        {0, std::uint64_t{65536} * 65536, false, 0},                   // a width x height past 32 bits
    };
    for (const Case& c : cases) {
        auto s = fresh_scene();
        // Both nonzero used_before values (4 and 8 MiB - 8) are already multiples of 4, so
        // arena_used starts exactly there.
        if (c.used_before > 0) {
            ASSERT_NE(scene_alloc_idx(s.get(), c.used_before), nullptr);
        }
        std::uint8_t* const expected_at = s->arena.get() + c.used_before;
        std::uint8_t* p = scene_alloc_idx(s.get(), c.n);
        EXPECT_EQ(p, c.granted ? expected_at : nullptr) << c.used_before << " + " << c.n;
        EXPECT_EQ(s->arena_used, c.used_after) << c.used_before << " + " << c.n;
        // arena_refused counts refusals since the scene was made, and each case has its own scene,
        // so the count is exactly 0 or 1.
        EXPECT_EQ(s->arena_refused, c.granted ? 0u : 1u) << c.used_before << " + " << c.n;
    }
}

TEST(Scene, NoArenaBeforeTheFirstResetAndResetKeepsIt) {
    scene s;
    // A scene that has never been reset has no arena, so even a 4-byte request is refused and
    // counted.
    EXPECT_EQ(scene_alloc_idx(&s, 4), nullptr);
    EXPECT_EQ(s.arena_refused, 1u);
    scene_reset(&s);
    const std::uint8_t* arena = s.arena.get();
    ASSERT_NE(arena, nullptr);
    ASSERT_NE(scene_alloc_idx(&s, 100), nullptr);
    s.layer = 3;
    // The quad and the nonzero layer give the second reset a count and a layer to clear.
    scene_add_quad(&s, 0, 0, 1, 1, arena, 1);
    scene_reset(&s);
    // The second reset keeps the same buffer rather than making a new one.
    EXPECT_EQ(s.arena.get(), arena);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.arena_used, 0u);
    EXPECT_EQ(s.layer, 0);
    // After a reset, allocation starts again at the arena's start, so pixels laid down before the
    // reset are handed out again.
    EXPECT_EQ(scene_alloc_idx(&s, 1), arena);
}

TEST(Scene, QuadsRecordSpaceAndLayerAndDropPastTheTable) {
    auto s = fresh_scene();
    std::uint8_t* px = scene_alloc_idx(s.get(), 4);
    s->layer = 1;
    scene_add_quad(s.get(), -3, 4, 2, 2, px, 2);
    scene_add_quad_screen(s.get(), 5, 6, 2, 2, px, 2);
    // A quad with null pixels is not stored; it only raises quads_dropped.
    scene_add_quad(s.get(), 0, 0, 2, 2, nullptr, 2);
    ASSERT_EQ(s->count, 2);
    // The first quad is a world quad (screen 0) and takes the current layer, which is 1.
    EXPECT_EQ(s->quads[0].screen, 0);
    EXPECT_EQ(s->quads[0].layer, 1);
    EXPECT_EQ(s->quads[0].x, -3);
    EXPECT_EQ(s->quads[1].screen, 1);
    // The screen quad records layer 0 even though s->layer is 1.
    EXPECT_EQ(s->quads[1].layer, 0);
    EXPECT_EQ(s->quads_dropped, 1u);
    while (s->count < kSceneMaxQuads) scene_add_quad(s.get(), 0, 0, 1, 1, px, 1);
    // Once the table holds kSceneMaxQuads, a screen quad is dropped too, which brings
    // quads_dropped to 2.
    scene_add_quad_screen(s.get(), 0, 0, 1, 1, px, 1);
    EXPECT_EQ(s->count, kSceneMaxQuads);
    EXPECT_EQ(s->quads_dropped, 2u);
}

TEST(Scene, SetPalRowsCopiesAtMost512) {
    auto s = fresh_scene();
    std::vector<std::uint32_t> rows(600 * kScenePaletteColours);
    // Word i holds i + 1, so colour v of row r reads r * 32 + v + 1. That makes pal[2][31] = 96 =
    // 3 * 32, and pal[511][31] = 512 * 32.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint32_t>(i + 1);
    // The flat vector is viewed as rows of kScenePaletteColours words, the shape
    // scene_set_pal_rows copies from.
    const auto* table = reinterpret_cast<const std::uint32_t(*)[kScenePaletteColours]>(rows.data());
    scene_set_pal_rows(s.get(), table, 3);
    EXPECT_EQ(s->pal[2][31], 3u * 32);
    // Only 3 rows were copied, so row 3 keeps the zero it had after the reset.
    EXPECT_EQ(s->pal[3][0], 0u);
    scene_set_pal_rows(s.get(), table, 600);
    EXPECT_EQ(s->pal[511][31], 512u * 32);
    scene_set_pal_rows(s.get(), table, -1);  // nothing
    // A negative row count leaves row 0 at the value the earlier copy gave it.
    EXPECT_EQ(s->pal[0][0], 1u);
}

// Every line's colour v is $00LLLLVV (line, value) with a stray alpha byte the compositor
// must replace.
void fill_identifying_palette(scene* s) {
    // v stays below 32 in the low byte, and lines up to 511 fit in bits 8-16. The 0x12 alpha in
    // the top byte therefore overlaps neither.
    for (int line = 0; line < kScenePaletteRows; ++line) {
        for (int v = 0; v < kScenePaletteColours; ++v) {
            s->pal[line][v] = 0x12000000u | (static_cast<std::uint32_t>(line) << 8) | static_cast<std::uint32_t>(v);
        }
    }
}

// The colour the compositor is expected to write: the identifying word with the alpha byte forced
// to FF.
std::uint32_t colour(int line, int v) { return 0xFF000000u | (static_cast<std::uint32_t>(line) << 8) | v; }

TEST(SceneComposite, DrawsTheBandOnlyInsideTheFrame) {
    auto s = fresh_scene();
    fill_identifying_palette(s.get());
    constexpr int kW = 16, kH = 12;
    // A 4 x 4 quad of values 0..15 plus 32 (low 5 bits 0) in one corner and one transparent pixel.
    std::uint8_t* px = scene_alloc_idx(s.get(), 16);
    for (int i = 0; i < 16; ++i) px[i] = static_cast<std::uint8_t>(i);
    px[5] = kSceneTransparent;
    px[15] = 32 + 7;
    scene_add_quad(s.get(), -2, 2, 4, 4, px, 4);      // left edge cuts columns 0-1
    scene_add_quad(s.get(), kW - 2, 8, 4, 4, px, 4);  // right and bottom edges
    // Neither this quad nor the next may touch the frame. The pixel count checked at the end shows
    // that they don't.
    scene_add_quad(s.get(), std::numeric_limits<std::int32_t>::max() - 1, 3, 4, 4, px, 4);  // x + width past 2^31
    scene_add_quad(s.get(), 0, std::numeric_limits<std::int32_t>::min(), 4, 4, px, 4);
    scene_add_quad_screen(s.get(), 6, 0, 4, 4, px, 4);  // not a world quad

    std::vector<std::uint32_t> frame(kW * kH, 0xAAAAAAAAu);
    scene_composite_argb(s.get(), frame.data(), kW, kH, 3, 10);  // band: lines 3-9
    struct Probe {
        int x, y;
        std::uint32_t want;
    };
    const Probe probes[] = {
        {0, 2, 0xAAAAAAAAu},    // quad 1 row 0: above the band
        {0, 3, colour(3, 6)},   // quad 1 row 1, column 2
        {1, 3, colour(3, 7)},   //
        {0, 4, colour(4, 10)},  // row 2
        {1, 5, colour(5, 7)},   // row 3, column 3: 39 & 31
        {2, 5, 0xAAAAAAAAu},    // right of quad 1
        {14, 8, colour(8, 0)},  // quad 2 row 0
        {15, 8, colour(8, 1)},  //
        {15, 9, 0xAAAAAAAAu},   // quad 2 row 1, column 1: transparent
        {14, 10, 0xAAAAAAAAu},  // quad 2 row 2: below the band
        {7, 1, 0xAAAAAAAAu},    // the screen quad's place
    };
    for (const Probe& p : probes) EXPECT_EQ(frame[p.y * kW + p.x], p.want) << p.x << "," << p.y;
    int touched = 0;
    for (std::uint32_t v : frame) touched += v != 0xAAAAAAAAu;
    // Quad 1 draws 6 pixels: rows 1-3 by columns 2-3. Quad 2 draws 4 pixels, rows 0-1 by columns
    // 0-1, less its transparent pixel at row 1, column 1. That gives 9.
    EXPECT_EQ(touched, 2 * 3 + 2 * 2 - 1);
}

TEST(SceneComposite, LaterQuadsWinAndScreenQuadsDrawOnAllLines) {
    auto s = fresh_scene();
    fill_identifying_palette(s.get());
    std::uint8_t* a = scene_alloc_idx(s.get(), 4);
    std::uint8_t* b = scene_alloc_idx(s.get(), 4);
    std::fill_n(a, 4, std::uint8_t{1});
    std::fill_n(b, 4, std::uint8_t{2});
    b[0] = kSceneTransparent;
    scene_add_quad_screen(s.get(), 0, 0, 2, 2, a, 2);
    scene_add_quad_screen(s.get(), 1, 0, 2, 2, b, 2);
    scene_add_quad(s.get(), 0, 2, 2, 2, a, 2);
    std::vector<std::uint32_t> frame(4 * 4, 0);
    // No band is given here, and screen quads take the palette row of the line they land on.
    scene_composite_screen_argb(s.get(), frame.data(), 4, 4);
    const std::uint32_t want[16] = {
        colour(0, 1),
        colour(0, 1),
        colour(0, 2),
        0,  //
        colour(1, 1),
        colour(1, 2),
        colour(1, 2),
        0,  //
        0,
        0,
        0,
        0,  //
        0,
        0,
        0,
        0,
    };
    for (int i = 0; i < 16; ++i) EXPECT_EQ(frame[i], want[i]) << i;
}

// Lines 512 and beyond take palette row 0, as the SDL atlas does.
TEST(SceneComposite, LinesPast511UseRowZero) {
    auto s = fresh_scene();
    fill_identifying_palette(s.get());
    constexpr int kW = 2, kH = 600;
    std::uint8_t* px = scene_alloc_idx(s.get(), kH);
    std::fill_n(px, kH, std::uint8_t{9});
    // Column 0 is a 600-line world quad and column 1 is a 600-line screen quad, so both
    // compositors are checked at every line.
    scene_add_quad(s.get(), 0, 0, 1, kH, px, 1);
    scene_add_quad_screen(s.get(), 1, 0, 1, kH, px, 1);
    std::vector<std::uint32_t> frame(kW * kH, 0);
    // The band runs past both ends of the frame, and every line is still drawn. The band ends are
    // therefore cut to the frame, not refused.
    scene_composite_argb(s.get(), frame.data(), kW, kH, -5, 1000);
    scene_composite_screen_argb(s.get(), frame.data(), kW, kH);
    struct Case {
        int line, row;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{511, 511}, Case{512, 0}, Case{520, 0}, Case{599, 0}}) {
        EXPECT_EQ(frame[c.line * kW + 0], colour(c.row, 9)) << c.line;
        EXPECT_EQ(frame[c.line * kW + 1], colour(c.row, 9)) << c.line;
    }
}

// The shelves are 1024 wide and end at most 2048 down. Quads go left to right in table order. A
// quad that does not fit the rest of the width starts a new shelf below the tallest quad of the
// last one. For example, 500x10 and 500x40 share a shelf. A 100x5 quad would need x up to 1100, so
// it starts at y 40, and used becomes 45.
TEST(SceneAtlas, ShelvesInQuadOrder) {
    struct Quad {
        int w, h;
    };
    struct Slot {
        int x, y, placed;
    };
    struct Case {
        const char* what;
        std::vector<Quad> quads;
        int result;
        int used;  // when result is 0
        std::vector<Slot> slots;
    };
    const Case cases[] = {
        {"two 600-wide quads take two shelves", {{600, 30}, {600, 10}}, 0, 40, {{0, 0, 1}, {0, 30, 1}}},
        {"a new shelf starts below the tallest of the last",
         {{500, 10}, {500, 40}, {100, 5}},
         0,
         45,
         {{0, 0, 1}, {500, 0, 1}, {0, 40, 1}}},
        {"exactly 1024 wide fits one shelf", {{1000, 8}, {24, 9}, {1, 1}}, 0, 10, {{0, 0, 1}, {1000, 0, 1}, {0, 9, 1}}},
        {"empty and negative sizes are skipped",
         {{0, 5}, {5, 0}, {-1, 9}, {8, 8}},
         0,
         8,
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}}},
        {"a quad 1025 wide fails", {{8, 8}, {1025, 1}}, -1, 0, {}},
        {"a bottom of exactly 2048 fits", {{1024, 2000}, {1024, 48}}, 0, 2048, {{0, 0, 1}, {0, 2000, 1}}},
        {"a bottom past 2048 fails", {{1024, 2000}, {1024, 49}}, -1, 0, {}},
        {"a quad taller than the atlas fails", {{1, 1 << 30}}, -1, 0, {}},
        {"no quads", {}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        auto s = fresh_scene();
        std::uint8_t px = 0;
        // Every quad points at the same single byte, with a stride equal to its width.
        for (const Quad& q : c.quads) scene_add_quad(s.get(), 0, 0, q.w, q.h, &px, q.w);
        // slots is one entry longer than the quad list, so even the case with no quads passes a
        // real buffer.
        std::vector<scene_atlas_slot> slots(c.quads.size() + 1);
        // used starts at -1 and is compared only when packing returns 0.
        int used = -1;
        ASSERT_EQ(scene_atlas_pack(s.get(), slots.data(), &used), c.result) << c.what;
        if (c.result != 0) continue;
        EXPECT_EQ(used, c.used) << c.what;
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            // In the "skipped" case the 8x8 quad is checked in slot 3. The empty and negative
            // quads were therefore kept in the table, and only the packer leaves them unplaced.
            EXPECT_EQ(slots[i].placed, c.slots[i].placed) << c.what << " #" << i;
            if (!c.slots[i].placed) continue;
            EXPECT_EQ(slots[i].x, c.slots[i].x) << c.what << " #" << i;
            EXPECT_EQ(slots[i].y, c.slots[i].y) << c.what << " #" << i;
        }
    }
}

TEST(SceneBands, RunsOfEqualLinesWithoutBlack) {
    // kB has a zero alpha byte and still forms bands, and kBlack counts as black despite its FF
    // alpha. Only the low 24 bits decide.
    constexpr std::uint32_t kA = 0xFF102030u, kB = 0x00405060u, kBlack = 0xFF000000u;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> colours;  // colour 0 of lines 0, 1, ...
        int top, bottom, height;
        std::vector<scene_band> want;
    };
    const Case cases[] = {
        {"A A B black B", {kA, kA, kB, kBlack, kB}, 0, 5, 5, {{0, 2, 0x102030}, {2, 1, 0x405060}, {4, 1, 0x405060}}},
        {"alpha plays no part", {kA, kA & 0x00FFFFFFu, 0x7F102030u}, 0, 3, 3, {{0, 3, 0x102030}}},
        {"only top up to bottom", {kA, kA, kB, kB, kA}, 1, 3, 5, {{1, 1, 0x102030}, {2, 1, 0x405060}}},
        {"all black", {kBlack, 0, kBlack}, 0, 3, 3, {}},
        {"bottom clamped to the height", {kA, kA, kA, kA}, 2, 100, 3, {{2, 1, 0x102030}}},
        {"top above the frame", {kB, kB, kA}, -7, 3, 3, {{0, 2, 0x405060}, {2, 1, 0x102030}}},
        {"bottom above top", {kA, kA}, 2, 1, 2, {}},
    };
    for (const Case& c : cases) {
        auto s = fresh_scene();
        // Only colour 0 of the first lines is set. Every other palette word keeps its value from
        // the reset.
        for (std::size_t y = 0; y < c.colours.size(); ++y) s->pal[y][0] = c.colours[y];
        // There is room for one band per line plus one spare.
        std::vector<scene_band> out(c.colours.size() + 1);
        const int n = scene_background_bands(s.get(), c.top, c.bottom, c.height, out.data());
        ASSERT_EQ(n, static_cast<int>(c.want.size())) << c.what;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].y, c.want[i].y) << c.what << " #" << i;
            EXPECT_EQ(out[i].height, c.want[i].height) << c.what << " #" << i;
            EXPECT_EQ(out[i].rgb, c.want[i].rgb) << c.what << " #" << i;
        }
    }
}

// A visible rectangle returns 1 and is cut to the 352 x 282 frame. For example, {-5,-6,10,10} ends
// at x 5, y 4 and becomes {0,0,5,4}. At x 100, a width of kMax is cut to 352 - 100 = 252.
TEST(OverlayRect, ClippedToTheFrame) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        overlay_rect in;
        int visible;
        overlay_rect out;
    };
    const Case cases[] = {
        {{10, 20, 30, 40}, 1, {10, 20, 30, 40}},
        {{-5, -6, 10, 10}, 1, {0, 0, 5, 4}},
        {{340, 270, 50, 50}, 1, {340, 270, 12, 12}},
        {{-100, 10, 1000, 5}, 1, {0, 10, 352, 5}},
        {{352, 0, 4, 4}, 0, {}},
        {{0, 282, 4, 4}, 0, {}},
        {{-4, 0, 4, 4}, 0, {}},
        {{0, 0, 0, 4}, 0, {}},
        {{0, 0, 4, -1}, 0, {}},
        {{100, 100, kMax, kMax}, 1, {100, 100, 252, 182}},  // x + width past 2^31
        {{kMin, kMin, kMax, kMax}, 0, {}},
    };
    for (const Case& c : cases) {
        // out starts at -1 and is read only for visible rectangles. What a hidden rectangle leaves
        // in it is not checked.
        overlay_rect out{-1, -1, -1, -1};
        const int visible = overlay_rect_clip(c.in, 352, 282, &out);
        EXPECT_EQ(visible, c.visible) << c.in.x << "," << c.in.y << " " << c.in.width << "x" << c.in.height;
        if (!visible) continue;
        EXPECT_EQ(out.x, c.out.x);
        EXPECT_EQ(out.y, c.out.y);
        EXPECT_EQ(out.width, c.out.width);
        EXPECT_EQ(out.height, c.out.height);
    }
}

}  // namespace
