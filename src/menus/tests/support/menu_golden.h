// The menus' drawings against their committed PNGs in GOLDEN_DIR; a differing drawing is written
// to GOLDEN_ACTUAL_DIR in the build folder, and TOLVERCAST_UPDATE_GOLDEN rewrites the goldens.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/png_image.h"

namespace menu_test {

inline void expect_golden(const std::string& name, const std::vector<uint32_t>& pixels, int width, int height) {
    test_support::Image actual;
    actual.width = width;
    actual.height = height;
    actual.argb = pixels;
    const std::string golden = std::string(GOLDEN_DIR) + "/" + name + ".png";
    if (std::getenv("TOLVERCAST_UPDATE_GOLDEN") != nullptr) {
        std::string error;
        ASSERT_TRUE(test_support::write_png(golden, actual, error)) << error;
    }
    const std::string mismatch =
        test_support::golden_mismatch(golden, actual, std::string(GOLDEN_ACTUAL_DIR) + "/" + name + ".png");
    if (!mismatch.empty()) FAIL() << mismatch;
}

}  // namespace menu_test
