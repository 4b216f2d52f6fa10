// The hot-PC profile: slots found by probing from a PC's home slot, a full table counting only
// overflow, and the report's owners, hottest PCs and cut at the buffer's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "control/guest_profile.h"

namespace {

using tolvercast::diag::GuestProfile;
using tolvercast::diag::HotProgramCounters;

class GuestProfileTest : public ::testing::Test {
protected:
    void SetUp() override { pc_profile_reset(); }
    void TearDown() override { pc_profile_reset(); }
    static std::string report(int size = 1024) {
        std::string text(static_cast<size_t>(size), '\0');
        const int n = pc_profile_report(text.data(), size);
        EXPECT_GE(n, 0);
        EXPECT_LT(n, size);
        text.resize(static_cast<size_t>(n));
        EXPECT_EQ(text.size(), std::strlen(text.c_str())) << "the length counts what is in the buffer";
        return text;
    }
};

// Two PCs with the same home slot: both counted, the second in the next free slot.
TEST_F(GuestProfileTest, CollidingPcsAreBothCounted) {
    const uint32_t a = 0x1000;
    uint32_t b = a + 2;
    while (HotProgramCounters::home_slot(b) != HotProgramCounters::home_slot(a)) b += 2;
    for (int i = 0; i < 3; ++i) pc_profile_sample(a, 0);
    for (int i = 0; i < 5; ++i) pc_profile_sample(b, 0);
    HotProgramCounters& flow = *GuestProfile::instance().table(0);
    EXPECT_EQ(flow.count_of(a), 3u);
    EXPECT_EQ(flow.count_of(b), 5u);
    EXPECT_EQ(flow.total(), 8u);
    EXPECT_EQ(flow.overflow(), 0u);
    EXPECT_EQ(
        report(), "flow: 8 chip accesses | $" + [&] {
            char text[64];
            std::snprintf(text, sizeof text, "%06X 62%% | $%06X 38%%\n", b, a);
            return std::string(text);
        }());
}

// After 512 distinct PCs, a new PC only raises the overflow count; known PCs still count.
TEST_F(GuestProfileTest, AFullTableCountsOverflow) {
    for (uint32_t i = 0; i < HotProgramCounters::kSlots; ++i) pc_profile_sample(0x10000 + 2 * i, 3);
    HotProgramCounters& irq3 = *GuestProfile::instance().table(3);
    EXPECT_EQ(irq3.overflow(), 0u);
    pc_profile_sample(0x7F0000, 3);
    pc_profile_sample(0x7F0002, 3);
    pc_profile_sample(0x10000, 3);
    EXPECT_EQ(irq3.overflow(), 2u);
    EXPECT_EQ(irq3.count_of(0x7F0000), 0u);
    EXPECT_EQ(irq3.count_of(0x10000), 2u);
    EXPECT_EQ(irq3.total(), 515u);
}

// Owners in table order, only those with accesses, at most six PCs each; other owners ignored.
TEST_F(GuestProfileTest, ReportListsOwnersWithAccesses) {
    EXPECT_EQ(report(), "");
    for (int i = 0; i < 10; ++i) pc_profile_sample(0x3354, 6);
    pc_profile_sample(0x4000, 5);
    EXPECT_EQ(report(), "irq6: 10 chip accesses | $003354 100%\n");
    for (uint32_t pc = 0; pc < 8; ++pc) {
        for (uint32_t n = 0; n <= pc; ++n) pc_profile_sample(0x2000 + 2 * pc, 0);
    }
    EXPECT_EQ(report(),
              "flow: 36 chip accesses | $00200E 22% | $00200C 19% | $00200A 17% | $002008 14% | $002006 11% | "
              "$002004 8%\n"
              "irq6: 10 chip accesses | $003354 100%\n");
}

// A report longer than the buffer stops at its end: what is there is the report's start.
TEST_F(GuestProfileTest, ReportIsCutAtTheBuffer) {
    for (int i = 0; i < 10; ++i) pc_profile_sample(0x3354, 6);
    const std::string whole = "irq6: 10 chip accesses | $003354 100%\n";
    for (const int size : {1, 2, 10, 30, static_cast<int>(whole.size()), static_cast<int>(whole.size()) + 1}) {
        SCOPED_TRACE(size);
        const std::string cut = report(size);
        EXPECT_EQ(cut, whole.substr(0, static_cast<size_t>(size - 1)));
    }
    EXPECT_EQ(pc_profile_report(nullptr, 100), 0);
    char one[1] = {'x'};
    EXPECT_EQ(pc_profile_report(one, 0), 0);
    EXPECT_EQ(one[0], 'x');
}

}  // namespace
