// Small PNG files of ARGB frames for the golden-image tests: 8-bit RGBA, written whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace native_test {

struct ArgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, row by row
};

// Writes the image through a temporary file in the same folder; false and why on failure.
bool png_write(const std::string& path, const ArgbImage& image, std::string& error);
// Reads an 8-bit RGBA, non-interlaced PNG; false and why for anything else.
bool png_read(const std::string& path, ArgbImage& image, std::string& error);

}  // namespace native_test
