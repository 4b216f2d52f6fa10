// Prints nanoseconds per profile sample (a hot loop over a few PCs, and over 600 distinct PCs that
// overflow the table) and milliseconds for the 256 region digests of 8 MiB of guest memory, with
// and without ignored ranges.
#include <chrono>
#include <cstdio>
#include <vector>

#include "control/guest_profile.h"
#include "control/run_diagnostics.h"

namespace {

using Clock = std::chrono::steady_clock;

double sample_ns(int distinct, int samples) {
    pc_profile_reset();
    const auto t0 = Clock::now();
    for (int i = 0; i < samples; ++i) pc_profile_sample(0x3000 + 2 * static_cast<uint32_t>(i % distinct), 0);
    const auto t1 = Clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / samples;
}

double digests_ms(const std::vector<uint8_t>& memory, const tolvercast::diag::AddressRange* ranges, int count) {
    constexpr int kRounds = 20;
    uint64_t sink = 0;
    const auto t0 = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        for (int region = 0; region < tolvercast::diag::kLockstepRegions; ++region)
            sink ^= tolvercast::diag::region_digest(memory.data(), region, ranges, count);
    }
    const auto t1 = Clock::now();
    if (sink == 42) std::printf(" ");
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / kRounds;
}

}  // namespace

int main() {
    std::printf("profile sample, 8 PCs: %.1f ns\n", sample_ns(8, 20000000));
    std::printf("profile sample, 600 PCs (88 overflow): %.1f ns\n", sample_ns(600, 2000000));
    std::vector<uint8_t> memory(8u << 20);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    std::printf("lockstep digests of 8 MiB: %.2f ms\n", digests_ms(memory, nullptr, 0));
    const tolvercast::diag::AddressRange ranges[] = {
        {0x10, 0x11}, {0x20, 0x21}, {0x7FF0, 0x8010}, {0x400000, 0x500000}};
    std::printf("lockstep digests of 8 MiB, 4 ranges left out: %.2f ms\n", digests_ms(memory, ranges, 4));
    return 0;
}
