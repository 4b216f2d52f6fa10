// A drawing against its committed golden PNG (golden_dir/name.png): a differing drawing is written
// to actual_dir/name.png, and TOLVERCAST_UPDATE_GOLDEN rewrites the golden. The test links
// png_image.cpp and zlib.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/png_image.h"

namespace test_support {

inline void expect_golden(const std::string& golden_dir, const std::string& actual_dir, const std::string& name,
                          const std::vector<uint32_t>& pixels, int width, int height) {
    Image actual;
    actual.width = width;
    actual.height = height;
    actual.argb = pixels;
    const std::string golden = golden_dir + "/" + name + ".png";
    if (std::getenv("TOLVERCAST_UPDATE_GOLDEN") != nullptr) {
        std::string error;
        ASSERT_TRUE(write_png(golden, actual, error)) << error;
    }
    const std::string mismatch = golden_mismatch(golden, actual, actual_dir + "/" + name + ".png");
    if (!mismatch.empty()) FAIL() << mismatch;
}

}  // namespace test_support
