// Stand-ins for the functions of modules this program does not have yet (widescreen capture and
// the input latches' fire wait) or that sit above the native room (the start level), recording
// their calls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct NativeStandIns {
    // Each call by name, with the guest long at $1F0 at that moment (where the synthetic
    // gameplay routines leave their tags).
    static inline std::vector<std::pair<std::string, uint32_t>> calls;
    // hw_wait_fire's argument per call; the wait also sets the fire latch of FakeHost.
    static inline std::vector<int> fire_waits;
    // The start level's argument per call (the frame room holds the start level; reset installs
    // the native hook that records it).
    static inline std::vector<int> start_levels;

    static void install_native_hooks();
    static void reset() {
        calls.clear();
        fire_waits.clear();
        start_levels.clear();
        install_native_hooks();
    }
};
