// The decode allocates nothing once the raw_planes setting has been read. A program of its own:
// it counts the allocations of the global operator new (testing/counting_new.cpp).
#include <gtest/gtest.h>

#include "display/tests/support/display_fixture.h"
#include "testing/counting_new.h"

namespace {

using display_test::CopperList;

TEST_F(DisplayTest, DecodingAllocatesNothing) {
    g_native_render_delay = 1;  // with the snapshot of every decode
    for (uint32_t i = 0; i < 0x18000; ++i) g_mem[0x20000 + i] = static_cast<uint8_t>(i * 37);
    CopperList l(0x8000);
    for (int p = 1; p <= kDisplayPlanes; ++p) l.pointer(p, 0x20000 + static_cast<uint32_t>(p - 1) * 0x4000);
    l.move(hw::kBplcon1, 0x0003).wait(0x2C).move(hw::kBplcon0, 0x6200).wait(0x80).move(hw::kBplcon0, 0x3600).end();
    display_test::set_cop1lc(0x8000);
    decode();  // the first decode reads the raw_planes setting
    const std::size_t before = tolvercast::testing::allocation_count();
    for (int i = 0; i < 5; ++i) decode();
    EXPECT_EQ(tolvercast::testing::allocation_count(), before);
    EXPECT_EQ(DisplayReadback::promotions(), 6);
}

}  // namespace
