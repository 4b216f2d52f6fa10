// The menus' drawings against their committed PNGs in GOLDEN_DIR; a differing drawing is written
// to GOLDEN_ACTUAL_DIR in the build folder, and TOLVERCAST_UPDATE_GOLDEN rewrites the goldens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/expect_golden.h"

namespace menu_test {

inline void expect_golden(const std::string& name, const std::vector<uint32_t>& pixels, int width, int height) {
    test_support::expect_golden(GOLDEN_DIR, GOLDEN_ACTUAL_DIR, name, pixels, width, height);
}

}  // namespace menu_test
