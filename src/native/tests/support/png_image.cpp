/*
 * Writes and reads ARGB images as PNG files through zlib. The writer emits 8-bit RGBA with every
 * row unfiltered in a single IDAT chunk, and it replaces the target through a temporary file. The
 * reader accepts only 8-bit RGBA without interlace. It joins every IDAT chunk, inflates them to
 * the exact expected size, undoes the five row filters and repacks the bytes into ARGB words. The
 * small helpers handle PNG's big-endian numbers, its chunk framing and the Paeth predictor.
 */
#include "native/tests/support/png_image.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace native_test {
namespace {

// Every PNG begins with these eight bytes, and png_read rejects a file that lacks them.
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Appends v most significant byte first, the order PNG uses for every length and size.
void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Reads four big-endian bytes; callers have already checked that they lie inside the file.
uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// A chunk is the data's length, the type, the data and then a CRC over the type and data only, so
// the CRC starts after the length.
void put_chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    put32(out, static_cast<uint32_t>(crc));
}

// Paeth picks whichever of left a, above b and upper-left c is nearest a + b - c, with ties going
// to a, then b. For a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so c.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

bool png_write(const std::string& path, const ArgbImage& image, std::string& error) {
    // A bad size fails before anything is written, leaving the file at path untouched.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        error = "image size does not match its pixels";
        return false;
    }
    std::vector<unsigned char> raw;
    // Each row is one filter byte plus four bytes per pixel.
    raw.reserve(static_cast<size_t>(image.height) * (1 + 4 * static_cast<size_t>(image.width)));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < image.width; ++x) {
            const uint32_t p = image.pixels[static_cast<size_t>(y) * image.width + x];
            // ARGB words become R, G, B, A bytes: 0x80FF2010 is written as FF 20 10 80.
            raw.push_back(static_cast<unsigned char>(p >> 16));
            raw.push_back(static_cast<unsigned char>(p >> 8));
            raw.push_back(static_cast<unsigned char>(p));
            raw.push_back(static_cast<unsigned char>(p >> 24));
        }
    }
    // compressBound sizes the buffer for the worst case; compress2 then sets packed_size to the
    // real length, and the buffer is cut to it.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        error = "zlib could not compress the image";
        return false;
    }
    packed.resize(packed_size);

    std::vector<unsigned char> file(std::begin(kSignature), std::end(kSignature));
    std::vector<unsigned char> header;
    put32(header, static_cast<uint32_t>(image.width));
    put32(header, static_cast<uint32_t>(image.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no filter set, no interlace
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});

    // The file at path is replaced only by a complete file, and a failed write or rename removes
    // the temporary file.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // Closing before the check makes a failed flush show in the stream state.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            error = "cannot write " + temporary;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        error = "cannot rename " + temporary;
        return false;
    }
    return true;
}

bool png_read(const std::string& path, ArgbImage& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0) {
        error = "not a PNG file";
        return false;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    bool have_header = false;
    std::vector<unsigned char> packed;
    size_t at = sizeof kSignature;
    // Walks the chunks until IEND, skipping types it does not use; CRCs are not checked.
    for (;;) {
        // 12 is the length, type and CRC bytes; subtracting from the size, which at never exceeds,
        // avoids overflow.
        if (file.size() - at < 12) {
            error = "truncated chunk";
            return false;
        }
        const uint32_t length = get32(&file[at]);
        // Comparing against what remains, rather than adding length to at, keeps a huge length
        // from wrapping.
        if (length > file.size() - at - 12) {
            error = "truncated chunk";
            return false;
        }
        const unsigned char* type = &file[at + 4];
        const unsigned char* data = &file[at + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            // Data bytes 8 to 12 are bit depth, colour type, compression, filter method and
            // interlace.
            if (length != 13 || data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
                error = "only 8-bit RGBA without interlace is read";
                return false;
            }
            width = get32(data);
            height = get32(data + 4);
            have_header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The zlib stream may be split over several IDAT chunks, so they are joined in order.
            packed.insert(packed.end(), data, data + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += 12 + static_cast<size_t>(length);
    }
    // A file without IHDR leaves the width at 0; the 16384 cap bounds the buffer allocated below.
    if (!have_header || width == 0 || height == 0 || width > 16384 || height > 16384) {
        error = "missing or unsupported image size";
        return false;
    }
    const size_t stride = 4 * static_cast<size_t>(width);
    // For example, width 2 and height 3 give 3 × (1 + 8) = 27 bytes.
    std::vector<unsigned char> raw(static_cast<size_t>(height) * (1 + stride));
    uLongf raw_size = static_cast<uLongf>(raw.size());
    // The data must inflate to exactly this size. More data makes uncompress fail, and less leaves
    // raw_size short.
    if (uncompress(raw.data(), &raw_size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        raw_size != raw.size()) {
        error = "image data does not inflate to the image size";
        return false;
    }
    // The prior row starts as zeros, so the filters of the first row see zero above.
    std::vector<unsigned char> prior(stride, 0);
    std::vector<unsigned char> row(stride);
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.assign(static_cast<size_t>(width) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char filter = raw[y * (1 + stride)];
        const unsigned char* in_row = &raw[y * (1 + stride) + 1];
        for (size_t i = 0; i < stride; ++i) {
            // The left neighbour is the same channel of the previous pixel, four bytes back, or 0
            // at the row's start.
            const int a = i >= 4 ? row[i - 4] : 0;
            const int b = prior[i];
            const int c = i >= 4 ? prior[i - 4] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = paeth(a, b, c); break;
            default: error = "unknown row filter"; return false;
            }
            // The sum wraps modulo 256, as PNG's filters define.
            row[i] = static_cast<unsigned char>(in_row[i] + predicted);
        }
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = &row[4 * x];
            // Rebuilds ARGB from the R, G, B, A bytes, the inverse of the writer's order.
            image.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(p[3]) << 24 |
                                                               static_cast<uint32_t>(p[0]) << 16 |
                                                               static_cast<uint32_t>(p[1]) << 8 | p[2];
        }
        // The decoded row supplies b and c for the next row.
        prior = row;
    }
    return true;
}

}  // namespace native_test
