// The raw_planes view: every set pixel opaque white, others colour 0. The setting is read once
// per process, so this program turns it on before its first decode.
#include <gtest/gtest.h>

#include "app/pc_config.h"
#include "display/tests/support/display_fixture.h"

namespace {

using display_test::CopperList;
using display_test::set_cop1lc;

constexpr uint32_t kList = 0x8000;
constexpr uint32_t kPlanes = 0x20000;
constexpr uint32_t kPlaneBytes = 0x4000;
constexpr int kTop = 17;

class RawPlanesTest : public DisplayTest {
protected:
    static void SetUpTestSuite() { pc_cfg_set("raw_planes", "true"); }
    static void TearDownTestSuite() { pc_cfg_set("raw_planes", nullptr); }
};

TEST_F(RawPlanesTest, SetPixelsAreWhiteAndClearOnesColourZero) {
    struct Case {
        uint16_t bplcon0;
        int index;  // bit p: plane p + 1 set everywhere
        uint32_t colour;
    };
    const Case cases[] = {
        {0x5200, 0, 0xFF102030},  {0x5200, 1, 0xFFFFFFFF},
        {0x5200, 16, 0xFFFFFFFF}, {0x6200, 32, 0xFFFFFFFF},  // half-brite index 32 would be black: raw shows it
        {0x3600, 2, 0xFFFFFFFF},                             // dual playfield: plane 2 set
        {0x3600, 4, 0xFFFFFFFF},                             // plane 3 set
        {0x3600, 8, 0xFF102030},                             // plane 4 is not read in that layout
        {0x1200, 2, 0xFF102030},                             // plane 2 not displayed
    };
    g_state.palette[0] = 0xFF102030;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.bplcon0 << " index " << std::dec << c.index);
        CopperList l(kList);
        for (int p = 1; p <= kDisplayPlanes; ++p) {
            const uint32_t at = kPlanes + static_cast<uint32_t>(p - 1) * kPlaneBytes;
            l.pointer(p, at);
            std::memset(g_mem + at, (c.index >> (p - 1)) & 1 ? 0xFF : 0x00, kPlaneBytes);
        }
        l.wait(0x2C).move(hw::kBplcon0, c.bplcon0).end();
        set_cop1lc(kList);
        decode();
        EXPECT_EQ(pixel(100, kTop), c.colour);
        EXPECT_EQ(pixel(100, kTop - 1), 0xFF102030u);
    }
}

}  // namespace
