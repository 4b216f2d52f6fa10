// The render delay: which chip-RAM image each decode reads. The snapshot ring lives for the whole
// process and is never cleared, so every case runs its decodes in a fresh child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "display/tests/support/display_fixture.h"
#include "testing/child_process.h"

namespace {

using display_test::CopperList;
using display_test::set_cop1lc;

constexpr uint32_t kList = 0x8000;
constexpr uint32_t kPlanes = 0x20000;
constexpr uint32_t kPlaneBytes = 0x4000;

class RenderDelayTest : public DisplayTest {
protected:
    // Five decodes; before decode n the planes give every pixel index n. The child prints the
    // index each decode showed.
    static std::string shown_indices(int delay) {
        const test_support::ChildOutcome child = test_support::run_in_child([delay] {
            g_native_render_delay = delay;
            for (int i = 0; i < 8; ++i) hw_set_color(i, static_cast<uint16_t>(0x100 * i + 0x011));
            CopperList l(kList);
            for (int p = 1; p <= 3; ++p) l.pointer(p, kPlanes + static_cast<uint32_t>(p - 1) * kPlaneBytes);
            l.wait(0x2C).move(hw::kBplcon0, 0x3200).end();
            set_cop1lc(kList);
            for (int n = 1; n <= 5; ++n) {
                for (int p = 0; p < 3; ++p)
                    std::memset(g_mem + kPlanes + p * kPlaneBytes, (n >> p) & 1 ? 0xFF : 0, kPlaneBytes);
                native_render_frame(0);
                int shown = -1;
                for (int i = 0; i < 8; ++i) {
                    if (DisplayReadback::pixel(100, 100) == g_state.palette[i]) shown = i;
                }
                std::printf("%s%d", n > 1 ? " " : "", shown);
            }
            return 0;
        });
        EXPECT_TRUE(child.exited) << child.err;
        return child.out;
    }
};

TEST_F(RenderDelayTest, DecodesTheImageTakenDelayFramesEarlier) {
    const struct {
        int delay;
        const char* shown;
    } cases[] = {
        {0, "1 2 3 4 5"},                     // live memory, no snapshots
        {-1, "1 2 3 4 5"},                    // below 0 acts as 0
        {1, "1 1 2 3 4"},  {2, "1 2 1 2 3"},  // live until two snapshots exist, then the one two decodes old
        {3, "1 2 3 1 2"},  {7, "1 2 3 1 2"},  // above 3 acts as 3
    };
    for (const auto& c : cases) EXPECT_EQ(shown_indices(c.delay), c.shown) << "render_delay " << c.delay;
}

// The copper list comes from the delayed image; COP1LC and the starting palette from the live
// machine.
TEST_F(RenderDelayTest, CopperListIsDelayedButCop1lcAndPaletteAreLive) {
    const test_support::ChildOutcome child = test_support::run_in_child([] {
        g_native_render_delay = 1;
        hw_set_color(1, 0x111);
        CopperList(kList).color(0, 0x100).end();
        CopperList(kList + 0x100).color(0, 0x300).end();
        set_cop1lc(kList);
        native_render_frame(0);
        CopperList(kList).color(0, 0x200).end();  // not seen before the next snapshot
        hw_set_color(1, 0x222);
        native_render_frame(0);
        std::printf("%06X %06X", native_scanline_color0(0), g_scan[0].colors[1] & 0xFFFFFF);
        CopperList(kList + 0x100).color(0, 0x400).end();  // after the last snapshot
        set_cop1lc(kList + 0x100);                        // the live pointer counts at once
        native_render_frame(0);
        std::printf(" %06X", native_scanline_color0(0));
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.err;
    char want[64];
    std::snprintf(want, sizeof want, "%06X %06X %06X", argb(0x100) & 0xFFFFFF, argb(0x222) & 0xFFFFFF,
                  argb(0x300) & 0xFFFFFF);
    EXPECT_EQ(child.out, want);
}

}  // namespace
