// Writes small ZIP archives field by field, so tests can make the hostile ones a real tool would refuse to.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// One archive entry: `data` is the uncompressed content, `deflate` picks method 8 over method 0
// (stored), and `flags` goes unchanged into both headers, so bit 0 only declares encryption.
struct ZipItem {
    std::string name;
    std::string data;
    bool deflate = true;
    std::uint16_t flags = 0;  // bit 0: encrypted
    bool bad_crc = false;     // both headers declare a CRC the data does not have
};

// Window bits of -15 make zlib emit raw deflate with no zlib header or trailer, as ZIP method 8
// holds; the buffer is deflateBound plus 16 so one Z_FINISH can finish, then is trimmed to
// total_out.
inline std::string raw_deflate(std::string_view data) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Each item's local header and data go to `out` while its central record collects in `central`;
// the directory follows the last item and the end record points at it. All numbers are
// little-endian.
inline std::string zip_bytes(const std::vector<ZipItem>& items) {
    auto put16 = [](std::string& out, std::uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::string& out, std::uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    };
    std::string out;
    std::string central;
    for (const ZipItem& item : items) {
        const std::string stored = item.deflate ? raw_deflate(item.data) : item.data;
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size())));
        // XOR with a nonzero constant always changes the CRC, and both headers get the same
        // altered value, so they agree with each other but not with the data.
        if (item.bad_crc) crc ^= 0x5A5A5A5A;
        const std::uint32_t method = item.deflate ? 8 : 0;
        // Taken before the header is written; the central record's last field points back here.
        const auto local = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, item.flags);
        put16(out, method);
        // Modification time and date, two 16-bit zeros written as one 32-bit zero.
        put32(out, 0);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(stored.size()));
        put32(out, static_cast<std::uint32_t>(item.data.size()));
        put16(out, static_cast<std::uint32_t>(item.name.size()));
        put16(out, 0);
        out += item.name;
        out += stored;

        put32(central, 0x02014B50);
        put16(central, 20);
        put16(central, 20);
        put16(central, item.flags);
        put16(central, method);
        put32(central, 0);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(stored.size()));
        put32(central, static_cast<std::uint32_t>(item.data.size()));
        put16(central, static_cast<std::uint32_t>(item.name.size()));
        // Extra length, comment length, start disk, internal attributes, then 32-bit external
        // attributes, all zero.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, local);
        central += item.name;
    }
    // The directory starts right after the last item's data; the end record gives disk numbers 0,
    // the entry count twice (cut to 16 bits), the directory's size, this offset and an empty
    // comment.
    const auto directory = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(items.size()));
    put16(out, static_cast<std::uint32_t>(items.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, directory);
    put16(out, 0);
    return out;
}

inline std::filesystem::path write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
    std::filesystem::create_directories(path.parent_path());
    const std::string bytes = zip_bytes(items);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}
