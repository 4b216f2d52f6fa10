// The override registry across image replacements: what a replacement drops,
// what it keeps, and a function dropped while it runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "vessimark/detail/override_registry.hpp"

namespace vessimark {
namespace {

using detail::OverrideRegistry;

constexpr std::uint32_t kAddresses = 40;

OverrideFunction counting(const std::shared_ptr<int>& token) {
    return [token](Executor&) { return ExecutionExit{}; };
}

// A session of loads and restarts: each activation installs its overrides
// again under the new generation. The registry holds one activation's worth,
// however many came before.
TEST(OverrideRegistry, HoldsOneActivationsEntriesAcrossManyReplacements) {
    OverrideRegistry registry;
    const auto token = std::make_shared<int>(0);
    for (std::uint64_t generation = 1; generation <= 20'000; ++generation) {
        registry.drop_before(generation);
        const ImageTag tag = static_cast<ImageTag>(1 + generation % 4);
        for (std::uint32_t i = 0; i < kAddresses; ++i) {
            registry.install({tag, generation, 0x1000 + 2 * i}, counting(token));
        }
        ASSERT_EQ(registry.size(), kAddresses) << "after " << generation << " activations";
        ASSERT_EQ(token.use_count(), 1 + static_cast<long>(kAddresses)) << "after " << generation << " activations";
        ASSERT_NE(registry.find({tag, generation, 0x1000}), nullptr);
    }
}

TEST(OverrideRegistry, ADropKeepsLaterGenerationsAndForgetsDroppedAddresses) {
    OverrideRegistry registry;
    const auto token = std::make_shared<int>(0);
    registry.install({1, 1, 0x1000}, counting(token));
    registry.install({1, 1, 0x2000}, counting(token));
    registry.install({1, 3, 0x3000}, counting(token));  // installed ahead of its activation
    ASSERT_NE(registry.find({1, 1, 0x1000}), nullptr);  // cached as the last one found
    registry.drop_before(2);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_EQ(registry.find({1, 1, 0x1000}), nullptr);
    EXPECT_NE(registry.find({1, 3, 0x3000}), nullptr);
    EXPECT_FALSE(registry.addresses().may_hold(0x1000));
    EXPECT_FALSE(registry.addresses().may_hold(0x2000));
    EXPECT_TRUE(registry.addresses().may_hold(0x3000));
}

// A replacement made from inside an override (an image loaded by native code)
// drops the running function's entry; the function lives until no override
// runs, then goes.
TEST(OverrideRegistry, AFunctionDroppedWhileItRunsLivesUntilNoOverrideRuns) {
    OverrideRegistry registry;
    const auto token = std::make_shared<int>(0);
    const ExecutionIdentity running{1, 1, 0x1000};
    registry.install(running, counting(token));
    registry.install({1, 1, 0x1002}, counting(token));
    const OverrideFunction* function = registry.find(running);
    ASSERT_NE(function, nullptr);
    {
        const OverrideRegistry::ScopedSuppression suppression(registry, running);
        registry.drop_before(2);
        registry.install({2, 2, 0x1000}, counting(token));
        EXPECT_EQ(registry.size(), 1u);
        EXPECT_EQ(token.use_count(), 4) << "the dropped functions stay while an override runs";
        EXPECT_TRUE(static_cast<bool>(*function));
    }
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_NE(registry.find({2, 2, 0x1000}), nullptr);
}

}  // namespace
}  // namespace vessimark
