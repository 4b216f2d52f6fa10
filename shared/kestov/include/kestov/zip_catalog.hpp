#pragma once
// ZIP central-directory reading: entries, name safety, budgets, shape checks
// and local-header checks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestov/zip_limits.hpp"
#include "kestov/zip_source.hpp"

namespace kestov::zip::detail {

// One central-directory entry. A name ending in '/' is a directory entry.
struct Entry {
    std::string name;  // raw bytes as stored
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t expanded_size = 0;
    std::uint32_t local_header_offset = 0;
};

// Running totals of one operation, shared by every archive level it reads.
struct Budget {
    std::uint64_t compressed_bytes = 0;
    std::uint64_t expanded_bytes = 0;
    std::uint64_t entry_count = 0;
};

std::uint16_t u16(std::span<const std::uint8_t> bytes, std::size_t pos);
std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t pos);
bool has(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t count);

// A name ending in '/' names a directory.
inline bool is_directory_entry(const Entry& entry) { return !entry.name.empty() && entry.name.back() == '/'; }

// Byte equality with ASCII letters compared without case.
bool equal_name(std::string_view a, std::string_view b);
bool safe_name(std::string_view name);
// `name` less one trailing '/', ASCII letters lowered: the duplicate key.
std::string normalized_name(std::string_view name);
// `name` with control bytes written as \xNN, for error texts. Inline: every
// module that reports a name carries its own copy and needs nothing for it.
inline std::string printable_name(std::string_view name) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

bool reserve_budget(std::uint64_t amount, std::uint64_t limit, std::uint64_t& total, std::string_view message,
                    std::string& error);

// Reads and checks the central directory, appending its entries to `out`.
bool entries(ArchiveReader& reader, std::vector<Entry>& out, const ExtractionLimits& limits, Budget& budget,
             std::string& error);
bool validate_file_directory_shapes(const std::vector<Entry>& entries, std::string& error);
// Checks the local header against `entry`; `data_offset` is where its data starts.
bool local_data_offset(ArchiveReader& reader, const Entry& entry, std::uint64_t& data_offset, std::string& error);

}  // namespace kestov::zip::detail
