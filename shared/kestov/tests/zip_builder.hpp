/*
 * Assembles ZIP archives in memory from queued entry specs. Each entry is stored as is or
 * raw-deflated, then written as a local header plus data and mirrored into a separate central
 * directory buffer. The end record with counts and offsets is appended last. build records where
 * every header starts, so a caller can overwrite single fields with set16/set32 afterwards; each
 * build clears and refills those offset vectors.
 */
#pragma once
// Builds small ZIP archives byte by byte so tests can bend single fields.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ZipEntrySpec {
    std::string name;
    std::vector<std::uint8_t> data;
    bool deflate = false;
    std::uint16_t flags = 0;
    // Lets a test mimic an archive whose local header leaves these fields zero while the central
    // header keeps the real values.
    bool zero_local_fields = false;  // CRC and sizes 0 in the local header
    std::string comment{};           // the central header's entry comment
};

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A window bits value of -15 makes zlib emit a raw deflate stream without its own header or
// checksum, which is what ZIP method 8 stores. The output buffer is sized from deflateBound, so
// one Z_FINISH call is meant to finish the stream; it is then trimmed to total_out.
inline std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t>& data) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&stream, data.size()) + 16);
    stream.next_in = const_cast<std::uint8_t*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// An entry named "a" with stored data "hi" gives a 33-byte local part (30-byte header, 1 name
// byte, 2 data bytes). Its central header then sits at 33 and takes 47 bytes, so end_offset is 80
// and the archive is 102 bytes long.
class ZipBuilder {
public:
    // Offsets of the last build, for patching.
    std::vector<std::size_t> local_offsets;
    std::vector<std::size_t> central_offsets;
    // Offset of the end-of-central-directory record in the last built archive.
    std::size_t end_offset = 0;

    ZipBuilder& add(ZipEntrySpec spec) {
        specs.push_back(std::move(spec));
        return *this;
    }
    // Shortcut for an entry with default flags, full local fields and no comment.
    ZipBuilder& add(std::string name, std::string_view data, bool deflate = false) {
        return add(ZipEntrySpec{std::move(name), bytes_of(data), deflate});
    }

    std::vector<std::uint8_t> build(std::string_view comment = {}) {
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> central;
        local_offsets.clear();
        central_offsets.clear();
        for (const ZipEntrySpec& spec : specs) {
            // The CRC and the uncompressed size always come from the original bytes; only the
            // compressed size and the data reflect deflation.
            const std::vector<std::uint8_t> stored = spec.deflate ? raw_deflate(spec.data) : spec.data;
            const auto crc =
                static_cast<std::uint32_t>(crc32(0, spec.data.data(), static_cast<uInt>(spec.data.size())));
            const std::uint16_t method = spec.deflate ? 8 : 0;
            local_offsets.push_back(out.size());
            // The local header fields follow ZIP order: signature, version needed, flags, method,
            // a zero modification time and date, CRC, compressed size, uncompressed size, name
            // length and a zero extra-field length.
            put32(out, 0x04034B50);
            put16(out, 20);
            put16(out, spec.flags);
            put16(out, method);
            put32(out, 0);
            put32(out, spec.zero_local_fields ? 0 : crc);
            put32(out, spec.zero_local_fields ? 0 : static_cast<std::uint32_t>(stored.size()));
            put32(out, spec.zero_local_fields ? 0 : static_cast<std::uint32_t>(spec.data.size()));
            put16(out, static_cast<std::uint16_t>(spec.name.size()));
            put16(out, 0);
            out.insert(out.end(), spec.name.begin(), spec.name.end());
            // Kept for the central header, which must point back at the start of this entry's
            // local header.
            const std::size_t local = local_offsets.back();
            out.insert(out.end(), stored.begin(), stored.end());

            // Recorded relative to the central buffer for now; the offsets are shifted once the
            // position of the directory is known.
            central_offsets.push_back(central.size());
            put32(central, 0x02014B50);
            // The central header adds the version made by, a comment length, disk number, internal
            // and external attributes (all zero here) and the local header offset.
            put16(central, 20);
            put16(central, 20);
            put16(central, spec.flags);
            put16(central, method);
            put32(central, 0);
            put32(central, crc);
            put32(central, static_cast<std::uint32_t>(stored.size()));
            put32(central, static_cast<std::uint32_t>(spec.data.size()));
            put16(central, static_cast<std::uint16_t>(spec.name.size()));
            put16(central, 0);
            put16(central, static_cast<std::uint16_t>(spec.comment.size()));
            put16(central, 0);
            put16(central, 0);
            put32(central, 0);
            put32(central, static_cast<std::uint32_t>(local));
            central.insert(central.end(), spec.name.begin(), spec.name.end());
            central.insert(central.end(), spec.comment.begin(), spec.comment.end());
        }
        const std::size_t directory = out.size();
        // The directory follows the last local entry, so its start is the current size of out.
        for (std::size_t& offset : central_offsets) offset += directory;
        out.insert(out.end(), central.begin(), central.end());
        end_offset = out.size();
        // Both disk numbers are zero and both entry counts equal the number of specs, so the
        // archive always claims to be on a single disk.
        put32(out, 0x06054B50);
        put16(out, 0);
        put16(out, 0);
        put16(out, static_cast<std::uint16_t>(specs.size()));
        put16(out, static_cast<std::uint16_t>(specs.size()));
        put32(out, static_cast<std::uint32_t>(central.size()));
        put32(out, static_cast<std::uint32_t>(directory));
        // The archive comment goes after its length field at the very end, which lets tests push
        // the end record away from the tail.
        put16(out, static_cast<std::uint16_t>(comment.size()));
        out.insert(out.end(), comment.begin(), comment.end());
        return out;
    }

    // Writes little-endian, as every ZIP field is stored.
    static void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    static void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
        put16(out, static_cast<std::uint16_t>(v));
        put16(out, static_cast<std::uint16_t>(v >> 16));
    }
    // Overwrites bytes already in place; at + 1 (or at + 3 for set32) must be inside out.
    static void set16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
        out[at] = static_cast<std::uint8_t>(v);
        out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    static void set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
        set16(out, at, static_cast<std::uint16_t>(v));
        set16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
    }

private:
    std::vector<ZipEntrySpec> specs;
};
