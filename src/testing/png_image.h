// A small PNG writer and reader for the golden frames: 8-bit RGBA (and RGB on reading), no
// interlace, through zlib. Pixels are ARGB words as the decoder writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;  // width x height, row after row
};

// Writes the whole file (kestov/player_file.hpp). false on any failure (the error names the file and why).
bool write_png(const std::string& path, const Image& image, std::string& error);

// false, with an error, for a file that is not a PNG this reader understands.
bool read_png(const std::string& path, Image& image, std::string& error);

// Compares an image with a golden PNG pixel for pixel: empty when they match. Otherwise says what
// differs (an unreadable golden, its size, the count and first differing pixel), writes the actual
// image to actual_path (creating its folder) and names that file in the text.
std::string golden_mismatch(const std::string& golden_path, const Image& actual, const std::string& actual_path);

}  // namespace test_support
