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

// Writes the whole file under a temporary name in the same folder, then renames it. false on
// any failure (the error says which).
bool write_png(const std::string& path, const Image& image, std::string& error);

// false, with an error, for a file that is not a PNG this reader understands.
bool read_png(const std::string& path, Image& image, std::string& error);

}  // namespace test_support
