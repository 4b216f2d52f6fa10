#include "savestate/tests/support/savestate_fuzz_base.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/pc_config.h"
#include "frame/bringup.h"
#include "frame/frame_loop.h"
#include "frame/game_thread.h"
#include "frame/tests/support/service_standins.h"
#include "images/tests/support/synthetic_disks.h"
#include "native/wait_idioms.h"
#include "runtime/rt.h"
#include "savestate/savestate.h"

namespace {

constexpr uint32_t kLoopEntry = 0x577100;
constexpr uint32_t kSecondResumePoint = 0x577130;
// At the second resume point, the same frame wait as at the first, then back to the loop's count
// at $577106: a state saved at either point finds a wait there.
constexpr uint8_t kSecondWait[] = {0x08, 0x2E, 0x00, 0x00, 0x00, 0x05, 0x67, 0xF8, 0x08,
                                   0x2E, 0x00, 0x00, 0x00, 0x05, 0x66, 0xF8, 0x60, 0xC4};

}  // namespace

int savestate_fuzz_build_base(const std::string& folder, const std::string& file) {
    // Static, so the disks are built on the first call only; later calls reuse those paths
    // whatever folder they pass.
    static const std::array<std::string, 4> disks = build_synthetic_disks(folder);
    if (disks[0].empty()) return -1;
    std::array<const char*, 4> paths{};
    for (size_t i = 0; i < 4; ++i) paths[i] = disks[i].c_str();
    pc_config_load();
    frame_test::reset_services();
    if (pc_common_bringup(paths.data(), 4) != 0) return -1;

    std::ifstream in(RESUME_LOOP, std::ios::binary);
    const std::vector<uint8_t> loop{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The loop must be non-empty and end at or before the second resume point, so it cannot
    // overlap the second wait copied next. A 0x30-byte loop ends exactly at 0x577130 and passes;
    // 0x31 bytes is refused.
    if (loop.empty() || kLoopEntry + loop.size() > kSecondResumePoint) return -1;
    std::memcpy(g_mem + kLoopEntry, loop.data(), loop.size());
    std::memcpy(g_mem + kSecondResumePoint, kSecondWait, sizeof kSecondWait);
    // The mask sets the bit for the gameplay image, shifted down by one, across the whole guest
    // RAM.
    pc_register_wait_idioms(1u << (RT_IMAGE_GAMEPLAY - 1), 0, kRtGuestRamSize);

    if (pc_cps_start_at(kLoopEntry, 0, true, 0, 0) != 0) return -1;
    for (int i = 0; i < 3; ++i) {
        if (pc_step_threaded() != 0) return -1;
    }
    // Refused here means no file is written and the build fails.
    if (pc_savestate_allowed(nullptr) == 0) return -1;
    return pc_savestate(file.c_str());
}
