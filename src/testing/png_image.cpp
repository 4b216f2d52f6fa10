/*
 * Encodes an Image of ARGB words as an 8-bit RGBA PNG and decodes 8-bit RGB or RGBA PNGs back into
 * ARGB words, with zlib doing the deflate, the inflate and the chunk checksums. write_png lays out
 * unfiltered rows, compresses them into one IDAT and frames IHDR, IDAT and IEND with chunk.
 * read_png walks the chunks, joins the IDAT data, inflates it to exactly the expected size and
 * undoes each row's filter against the row above. golden_mismatch reads a golden file with
 * read_png and compares it pixel for pixel with the actual image; when they differ, it saves the
 * actual image with write_png so the returned text can name that file.
 */
#include "testing/png_image.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kestov/player_file.hpp"

namespace test_support {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Sides above 16384 pixels are read as 0, and read_png then fails with the missing or oversized
// header error.
constexpr int kMaxSide = 1 << 14;

// Appends v big-endian, most significant byte first, the order PNG uses for lengths, sizes and
// checksums.
void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Reads a big-endian 32-bit value from four bytes the caller has already checked are in range.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// One chunk: the data's length, the four type bytes, the data, then a CRC-32 over type and data
// but not the length, which is why start is taken after the length is written.
void chunk(std::string& out, const char type[4], const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    put32(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

// Picks whichever of left (a), above (b) and upper-left (c) is closest to a + b - c, ties going to
// a, then b. Example a = 10, b = 20, c = 15: p = 15, distances 5, 5 and 0, so c.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

bool write_png(const std::string& path, const Image& image, std::string& error) {
    if (image.width <= 0 || image.height <= 0 ||
        image.argb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        error = "image size does not match its pixels";
        return false;
    }
    // Each row: filter 0, then red, green, blue, alpha.
    std::string raw;
    // One filter byte plus four bytes per pixel in each row: a 3 x 2 image needs 2 x 13 = 26
    // bytes.
    raw.reserve(static_cast<size_t>(image.height) * (1 + 4 * static_cast<size_t>(image.width)));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < image.width; ++x) {
            const uint32_t c = image.argb[static_cast<size_t>(y) * image.width + x];
            raw.push_back(static_cast<char>((c >> 16) & 0xFF));
            raw.push_back(static_cast<char>((c >> 8) & 0xFF));
            raw.push_back(static_cast<char>(c & 0xFF));
            // Alpha comes from the top byte of the ARGB word but goes last in the PNG pixel.
            raw.push_back(static_cast<char>(c >> 24));
        }
    }
    // compressBound gives room for the worst case; compress2 writes the real length back into
    // packed_size, which the resize below keeps.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    // Level 9 is zlib's strongest compression.
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK) {
        error = "deflate failed";
        return false;
    }
    packed.resize(packed_size);

    std::string header;
    put32(header, static_cast<uint32_t>(image.width));
    put32(header, static_cast<uint32_t>(image.height));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, filters, no interlace
    std::string file(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", packed);
    chunk(file, "IEND", "");

    std::string failure;
    // The finished bytes go to disk in one write through the player file writer, and its own
    // failure text is appended to the error.
    if (!kestov::player_file::write(path, file, failure, kestov::player_file::Target::device_in_place)) {
        error = "cannot write " + path + ": " + failure;
        return false;
    }
    return true;
}

bool read_png(const std::string& path, Image& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (file.size() < sizeof kSignature || !std::equal(kSignature, kSignature + 8, file.begin())) {
        error = "not a PNG file";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    std::string packed;
    bool ended = false;
    // Each chunk is 12 bytes of framing plus its data; the loop ends after IEND, and running out
    // of bytes before it is an error.
    for (size_t at = 8; !ended;) {
        if (file.size() - at < 12) {
            error = "truncated chunk";
            return false;
        }
        const uint32_t length = get32(&file[at]);
        // Written as length > remaining - 12, which cannot underflow after the test above, so a
        // huge length cannot wrap an addition.
        if (length > file.size() - at - 12) {
            error = "truncated chunk";
            return false;
        }
        const uint8_t* type = &file[at + 4];
        const uint8_t* data = &file[at + 8];
        // The stored CRC follows the data and covers type and data, hence length + 4 bytes from
        // type.
        if (crc32(0, type, length + 4) != get32(data + length)) {
            error = "chunk checksum differs";
            return false;
        }
        const std::string name(reinterpret_cast<const char*>(type), 4);
        // IHDR must be 13 bytes: width, height, bit depth 8, colour type 2 (RGB) or 6 (RGBA), then
        // zero compression, filter and interlace bytes.
        if (name == "IHDR") {
            if (length != 13 || data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[10] != 0 || data[11] != 0 ||
                data[12] != 0) {
                error = "only 8-bit RGB or RGBA without interlace is read";
                return false;
            }
            width = static_cast<int>(get32(data) > kMaxSide ? 0 : get32(data));
            height = static_cast<int>(get32(data + 4) > kMaxSide ? 0 : get32(data + 4));
            channels = data[9] == 6 ? 4 : 3;
        } else if (name == "IDAT") {
            // IDAT chunks are concatenated, since the compressed stream may be split over several;
            // other chunk types are skipped once their checksum passes.
            packed.append(reinterpret_cast<const char*>(data), length);
        } else if (name == "IEND") {
            ended = true;
        }
        at += 12 + static_cast<size_t>(length);
    }
    // Covers a file with no IHDR as well as one whose sides were zeroed as oversized.
    if (width <= 0 || height <= 0) {
        error = "missing or oversized header";
        return false;
    }
    const size_t stride = static_cast<size_t>(width) * channels;
    // Each row inflates to one filter byte plus stride bytes; uncompress must fill this exactly,
    // so a stream that inflates short or long fails.
    std::vector<uint8_t> raw(static_cast<size_t>(height) * (stride + 1));
    uLongf raw_size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        raw_size != raw.size()) {
        error = "image data does not inflate to its size";
        return false;
    }
    // previous starts as zeros because every filter treats the row above the first row as zero.
    std::vector<uint8_t> previous(stride, 0), current(stride);
    image.width = width;
    image.height = height;
    image.argb.assign(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = &raw[static_cast<size_t>(y) * (stride + 1)];
        const int filter = line[0];
        if (filter > 4) {
            error = "unknown row filter";
            return false;
        }
        for (size_t i = 0; i < stride; ++i) {
            // a is the same channel of the pixel to the left (0 in the first pixel), b the byte
            // above, c the byte above-left; filter 0 adds nothing.
            const int a = i >= static_cast<size_t>(channels) ? current[i - channels] : 0;
            const int b = previous[i];
            const int c = i >= static_cast<size_t>(channels) ? previous[i - channels] : 0;
            const int predictor = filter == 1   ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? paeth(a, b, c)
                                                : 0;
            // The sum wraps modulo 256 as PNG reconstruction requires: a raw byte of 200 with
            // predictor 100 stores 44.
            current[i] = static_cast<uint8_t>(line[1 + i] + predictor);
        }
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &current[static_cast<size_t>(x) * channels];
            // RGB files get opaque alpha.
            const uint32_t alpha = channels == 4 ? p[3] : 0xFF;
            image.argb[static_cast<size_t>(y) * width + x] =
                alpha << 24 | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        }
        // The decoded row becomes the row above for the next one; current is fully overwritten on
        // the next pass.
        previous.swap(current);
    }
    return true;
}

std::string golden_mismatch(const std::string& golden_path, const Image& actual, const std::string& actual_path) {
    Image expected;
    std::string error;
    std::string verdict;
    if (!read_png(golden_path, expected, error)) {
        verdict = golden_path + ": " + error;
    } else if (expected.width != actual.width || expected.height != actual.height) {
        verdict = golden_path + ": the golden frame is " + std::to_string(expected.width) + " x " +
                  std::to_string(expected.height);
    } else {
        // first keeps the index of the first differing pixel; its column and row are the index
        // modulo and divided by the width, so index 1283 in a 640-wide image is (3, 2).
        size_t differing = 0, first = 0;
        for (size_t i = 0; i < actual.argb.size(); ++i) {
            if (actual.argb[i] == expected.argb[i]) continue;
            if (differing++ == 0) first = i;
        }
        if (differing == 0) return "";
        const size_t width = static_cast<size_t>(actual.width);
        verdict = std::to_string(differing) + " pixels differ from " + golden_path + ", the first at (" +
                  std::to_string(first % width) + ", " + std::to_string(first / width) + ")";
    }
    std::error_code ec;
    // A failure to create the folder is ignored here; the write below then reports its own error.
    std::filesystem::create_directories(std::filesystem::path(actual_path).parent_path(), ec);
    std::string write_error;
    if (write_png(actual_path, actual, write_error)) return verdict + "\nthe actual frame is in " + actual_path;
    return verdict + "\nand the actual frame could not be written: " + write_error;
}

}  // namespace test_support
