/*
 * Lists a ZIP archive's entries for extraction and checks that each can be written safely. entries
 * reads the end record from the archive's tail and refuses ZIP64 and multi-disk layouts. It
 * charges the archive size, entry count and expanded sizes to a Budget bounded by the caller's
 * ExtractionLimits. It then walks the central directory through a DirectorySource, vetting each
 * name with safe_name and rejecting case-folded duplicates, and validate_file_directory_shapes
 * refuses a file that is also the parent of another file. local_data_offset is called per entry to
 * check its local header against the directory record and find where its data starts.
 */
#include "kestov/zip_catalog.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace kestov::zip::detail {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint64_t kEndRecordBytes = 22;
// The end record is 22 bytes and may be followed by a comment of up to 65535 bytes, since its
// length is a 16-bit field, so the record must start within the last 65557 bytes of the archive.
constexpr std::uint64_t kTailBytes = kEndRecordBytes + 65535;
constexpr std::uint64_t kCentralHeaderBytes = 46;
constexpr std::uint64_t kLocalHeaderBytes = 30;
constexpr std::uint64_t kZip64LocatorBytes = 20;
constexpr std::uint64_t kZip64EndBytes = 56;
// Central directories of up to 16 MiB are copied into memory in one read; larger ones are read
// header by header.
constexpr std::uint64_t kWholeDirectoryLimit = 16u * 1024 * 1024;
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
// Bit 3 of the general-purpose flags: the CRC and sizes follow the data, so the local header may
// hold zeros for them.
constexpr std::uint16_t kDataDescriptorFlag = 1u << 3;

// Folds only ASCII capitals; every other byte, including UTF-8 sequences, is left as it is.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Tells whether a path component names a Windows reserved device, ignoring case and anything after
// the first dot: "Com3.txt" gives base "com3" and is refused, while "com0" and "console" pass.
bool device_name(std::string_view component) {
    std::string base(component.substr(0, component.find('.')));
    for (char& c : base) c = lower_ascii(c);
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' && base[3] <= '9';
}

// A ZIP64 archive marks the classic end record's fields that overflowed and
// puts a locator right before it; either one means ZIP64.
bool zip64_end_record(std::span<const std::uint8_t> record) {
    return u16(record, 4) == kZip64Marker16 || u16(record, 6) == kZip64Marker16 || u16(record, 8) == kZip64Marker16 ||
           u16(record, 10) == kZip64Marker16 || u32(record, 12) == kZip64Marker32 || u32(record, 16) == kZip64Marker32;
}

// The 20 bytes before the end record are a ZIP64 locator only when they name
// disk 0 of a one-disk archive and point back at a ZIP64 end record: the
// locator's signature alone may just end the last entry's comment.
bool zip64_locator(ArchiveReader& reader, std::uint64_t end_record, bool& found, std::string& error) {
    // A false return means only that a read failed; whether a locator exists is reported through
    // found, which is cleared first so every early return reads as not found.
    found = false;
    // A record starting fewer than 20 bytes into the archive leaves no room for a locator, which
    // is not an error.
    if (end_record < kZip64LocatorBytes) return true;
    const std::uint64_t at = end_record - kZip64LocatorBytes;
    std::array<std::uint8_t, kZip64LocatorBytes> locator{};
    if (!reader.read(at, locator, error)) return false;
    // The ZIP64 end record's offset is stored as two little-endian 32-bit halves at bytes 8 and
    // 12.
    const std::uint64_t record = u32(locator, 8) | (std::uint64_t{u32(locator, 12)} << 32);
    // Byte 4 is the disk holding the ZIP64 end record and byte 16 the disk count; the record must
    // also lie far enough before the locator to hold its 56 bytes. Any miss means no locator, and
    // success is returned.
    if (u32(locator, 0) != kZip64LocatorSignature || u32(locator, 4) != 0 || u32(locator, 16) > 1 || record > at ||
        at - record < kZip64EndBytes) {
        return true;
    }
    std::array<std::uint8_t, 4> signature{};
    if (!reader.read(record, signature, error)) return false;
    found = u32(signature, 0) == kZip64EndSignature;
    return true;
}

// Where the directory headers come from: a whole in-memory copy when it is of
// a reasonable size, else the reader itself.
class DirectorySource {
public:
    // reader must outlive this object; offset is the directory's start, the base that fetch
    // subtracts when serving from the copy.
    DirectorySource(ArchiveReader& reader, std::uint64_t offset) : reader(reader), offset(offset) {}

    // Reads size bytes from offset in one call; after that, fetches are served from memory.
    bool load_whole(std::uint64_t size, std::string& error) {
        copy.resize(static_cast<std::size_t>(size));
        return reader.read(offset, copy, error);
    }

    bool fetch(std::uint64_t position, std::span<std::uint8_t> out, std::string& error) {
        // With no copy (never loaded, or a zero-size directory), each fetch goes to the reader.
        if (copy.empty()) return reader.read(position, out, error);
        // The copy is served without bounds checks, so the caller must keep position at or after
        // offset and position plus out's size within the loaded size, as entries' checks against o
        // + s do.
        std::copy_n(copy.begin() + static_cast<std::ptrdiff_t>(position - offset), out.size(), out.begin());
        return true;
    }

private:
    ArchiveReader& reader;
    std::uint64_t offset;
    std::vector<std::uint8_t> copy;
};

}  // namespace

// Little-endian reads with no bounds checks of their own; callers pass fixed-size arrays or test
// has first.
std::uint16_t u16(std::span<const std::uint8_t> bytes, std::size_t pos) {
    return static_cast<std::uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t pos) {
    return static_cast<std::uint32_t>(bytes[pos]) | (static_cast<std::uint32_t>(bytes[pos + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[pos + 2]) << 16) | (static_cast<std::uint32_t>(bytes[pos + 3]) << 24);
}

// pos is compared before subtracting, so size - pos cannot wrap: with 10 bytes, pos 8 and count 4
// fail because 4 exceeds the 2 bytes remaining.
bool has(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t count) {
    return pos <= bytes.size() && count <= bytes.size() - pos;
}

// Case-insensitive for ASCII only; names of different byte lengths never match.
bool equal_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

// Accepts only relative '/'-separated names in which every component is non-empty, not "." or
// "..", free of ':' and of a trailing space or dot, and not a device name. So "a/../b", "c:x",
// "dir/nul.txt" and "a//b" are all refused.
bool safe_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string_view component =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (component.find(':') != std::string_view::npos) return false;
        if (component.back() == ' ' || component.back() == '.') return false;
        if (device_name(component)) return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
        // A name ending in '/' leaves an empty last component, refused above.
    }
    return true;
}

// Builds the key that the duplicate and shape checks compare: one trailing '/' is dropped and
// ASCII is lowercased, so a directory "Docs/" and a file "docs" both become "docs".
std::string normalized_name(std::string_view name) {
    if (!name.empty() && name.back() == '/') name.remove_suffix(1);
    std::string out(name);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

// Adds amount to total only if it fits under limit, in a form that cannot overflow: limit 100,
// total 90 and amount 20 leave 10 < 20, so total stays 90 and error takes message.
bool reserve_budget(std::uint64_t amount, std::uint64_t limit, std::uint64_t& total, std::string_view message,
                    std::string& error) {
    if (limit >= total && limit - total >= amount) {
        total += amount;
        return true;
    }
    error = message;
    return false;
}

// Appends to out rather than replacing it, and the shape check covers all of out; budgets charged
// here stay charged if a later check fails.
bool entries(ArchiveReader& reader, std::vector<Entry>& out, const ExtractionLimits& limits, Budget& budget,
             std::string& error) {
    const std::uint64_t size = reader.size();
    // The whole archive size counts against the compressed limit before anything is parsed.
    if (!reserve_budget(size, limits.max_compressed_bytes, budget.compressed_bytes,
                        "archives exceed the combined compressed byte limit", error)) {
        return false;
    }

    const std::uint64_t t = std::min(size, kTailBytes);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(t));
    // For an archive shorter than kTailBytes, the tail is the whole file, read from offset 0.
    if (!reader.read(size - t, tail, error)) return false;

    // The last signature in the tail is the end record; an earlier one is
    // never considered.
    std::size_t p = tail.size();
    // Positions within 3 bytes of the end fail has and are skipped, so no signature read runs past
    // the buffer.
    for (std::size_t i = tail.size(); i-- > 0;) {
        if (has(tail, i, 4) && u32(tail, i) == kEndSignature) {
            p = i;
            break;
        }
    }
    // A signature too close to the end to hold the 22-byte record counts as no end record.
    if (p == tail.size() || !has(tail, p, kEndRecordBytes)) {
        error = "archive has no valid end record";
        return false;
    }
    const std::uint16_t comment_length = u16(tail, p + 20);
    // The declared comment must fit inside the bytes that were read.
    if (!has(tail, p, kEndRecordBytes + comment_length)) {
        error = "archive end record is truncated";
        return false;
    }
    const std::span<const std::uint8_t> record = std::span<const std::uint8_t>(tail).subspan(p, kEndRecordBytes);
    // e is the end record's absolute offset in the archive.
    const std::uint64_t e = size - t + p;

    // Checked first so a ZIP64 archive is named as such rather than reported
    // as multi-disk or truncated.
    bool zip64 = zip64_end_record(record);
    // zip64_locator is consulted only when the record itself shows no markers; it sets zip64
    // through its reference and fails only on a read error.
    if (!zip64 && !zip64_locator(reader, e, zip64, error)) return false;
    if (zip64) {
        error = "ZIP64 archives are not supported";
        return false;
    }

    // Offsets 4 and 6 hold this disk's number and the directory's starting disk.
    if (u16(record, 4) != 0 || u16(record, 6) != 0) {
        error = "multi-disk archives are not supported";
        return false;
    }
    const std::uint64_t o = u32(record, 16);
    // A directory offset past the archive's end is taken as pointing into another disk.
    if (o > size) {
        error = "multi-disk archives are not supported";
        return false;
    }
    const std::uint64_t s = u32(record, 12);
    const std::uint64_t total = u16(record, 10);
    // The directory must lie wholly inside the archive and end exactly where the end record
    // begins, and this disk's entry count (offset 8) must equal the total. For example, a
    // directory at 1000 of size 200 needs the end record at 1200.
    if (e < o || u16(record, 8) != total || !reader.contains(o, s) || e - o != s) {
        error = "archive central directory is truncated";
        return false;
    }
    if (total == kZip64Marker16) {
        error = "ZIP64 archives are not supported";
        return false;
    }
    // The declared entry count is charged before any header is read.
    if (!reserve_budget(total, limits.max_entries, budget.entry_count, "archives exceed the combined entry-count limit",
                        error)) {
        return false;
    }

    DirectorySource directory(reader, o);
    // Zero-size directories skip the copy; ones over the limit are fetched from the reader header
    // by header.
    if (s >= 1 && s <= kWholeDirectoryLimit && !directory.load_whole(s, error)) return false;

    // An empty archive must also declare an empty directory.
    if (total == 0) {
        if (s != 0) {
            error = "archive central directory size does not match its entries";
            return false;
        }
        return validate_file_directory_shapes(out, error);
    }

    std::unordered_set<std::string> seen;
    // q walks from the directory start one header at a time; each record's length comes from its
    // own name, extra and comment lengths.
    std::uint64_t q = o;
    std::array<std::uint8_t, kCentralHeaderBytes> header{};
    for (std::uint64_t i = 0; i < total; ++i) {
        const std::uint64_t end = o + s;
        // Each header must start inside the directory with at least 46 bytes before its end.
        if (q > end || end - q < kCentralHeaderBytes || !reader.contains(q, kCentralHeaderBytes)) {
            error = "archive central directory entry is invalid";
            return false;
        }
        if (!directory.fetch(q, header, error)) return false;
        if (u32(header, 0) != kCentralSignature) {
            error = "archive central directory entry is invalid";
            return false;
        }
        const std::uint64_t n = u16(header, 28);
        // The variable part is the name (length at 28), the extra field (30) and the comment (32),
        // and only the name is kept: a 10-byte name, 24-byte extra and no comment give 80 bytes.
        const std::uint64_t length = kCentralHeaderBytes + n + u16(header, 30) + u16(header, 32);
        if (!reader.contains(q, length) || end - q < length) {
            error = "archive central directory entry is truncated";
            return false;
        }
        Entry entry;
        entry.name.resize(static_cast<std::size_t>(n));
        if (!directory.fetch(q + kCentralHeaderBytes,
                             std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(entry.name.data()), n), error)) {
            return false;
        }
        // Fields are read at their central-header offsets: flags 8, method 10, CRC 16, compressed
        // size 20, expanded size 24, local header offset 42.
        entry.flags = u16(header, 8);
        entry.method = u16(header, 10);
        entry.crc32 = u32(header, 16);
        entry.compressed_size = u32(header, 20);
        entry.expanded_size = u32(header, 24);
        entry.local_header_offset = u32(header, 42);

        // An all-ones 32-bit value means the real value sits in a ZIP64 extra field, which is not
        // read.
        if (entry.compressed_size == kZip64Marker32 || entry.expanded_size == kZip64Marker32 ||
            entry.local_header_offset == kZip64Marker32) {
            error = "ZIP64 archive entries are not supported";
            return false;
        }
        // An entry over the per-entry limit fails on its own; its size is then added to the
        // combined total held in budget, which accumulates across every archive sharing that
        // budget.
        if (entry.expanded_size > limits.max_entry_bytes) {
            error = "archive entry exceeds the expanded byte limit";
            return false;
        }
        if (!reserve_budget(entry.expanded_size, limits.max_expanded_bytes, budget.expanded_bytes,
                            "archive exceeds the total expanded byte limit across archive levels", error)) {
            return false;
        }
        std::string_view bare = entry.name;
        // A directory entry's last character is dropped before the check, so its trailing
        // separator does not form an empty last component.
        if (is_directory_entry(entry)) bare.remove_suffix(1);
        if (!safe_name(bare)) {
            error = "archive contains an unsafe path";
            return false;
        }
        // Keys are case-folded, so "Readme.TXT" and "readme.txt", or "docs/" and "docs", count as
        // duplicates.
        if (!seen.insert(normalized_name(entry.name)).second) {
            error = "archive contains duplicate output paths";
            return false;
        }
        out.push_back(std::move(entry));
        q += length;
    }
    // The headers must use up exactly the declared directory size, leaving no unused bytes.
    if (q != o + s) {
        error = "archive central directory size does not match its entries";
        return false;
    }
    return validate_file_directory_shapes(out, error);
}

// Sorted with '/' below every other byte, a name is followed directly by the
// names below it, so one pass over neighbours finds every file that is also a
// parent folder. (Looking up every prefix of every name costs the square of
// the name's length: seconds for one archive of long, deep names.)
bool validate_file_directory_shapes(const std::vector<Entry>& entries, std::string& error) {
    // Only file entries are compared, since a directory entry may be a parent; keys are
    // case-folded, so "A" and "a/b" clash.
    std::vector<std::string> files;
    for (const Entry& entry : entries) {
        if (!is_directory_entry(entry)) files.push_back(normalized_name(entry.name));
    }
    // '/' ranks below every byte, and other bytes keep their unsigned order shifted up by one.
    // Plain byte order sorts "a", "a.txt", "a/b", because '.' is below '/', which separates "a"
    // from "a/b". With this rank the order is "a", "a/b", "a.txt", and the pair becomes adjacent.
    const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
    std::sort(files.begin(), files.end(), [&rank](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [&rank](char x, char y) { return rank(x) < rank(y); });
    });
    for (std::size_t i = 1; i < files.size(); ++i) {
        const std::string& parent = files[i - 1];
        const std::string& below = files[i];
        // The later name must continue the earlier one with '/' right after it, so "ab" after "a"
        // is not a child.
        if (below.size() > parent.size() && below[parent.size()] == '/' && below.starts_with(parent)) {
            error = "archive path is both a file and a parent directory";
            return false;
        }
    }
    return true;
}

// Reads the entry's 30-byte local header, checks that its name, flags, method, CRC and sizes match
// the central record, and sets data_offset to the first data byte. data_offset is written before
// the checks, so it is meaningful only when the function returns true.
bool local_data_offset(ArchiveReader& reader, const Entry& entry, std::uint64_t& data_offset, std::string& error) {
    if (!reader.contains(entry.local_header_offset, kLocalHeaderBytes)) {
        error = "archive local entry is invalid";
        return false;
    }
    std::array<std::uint8_t, kLocalHeaderBytes> header{};
    if (!reader.read(entry.local_header_offset, header, error)) return false;
    if (u32(header, 0) != kLocalSignature) {
        error = "archive local entry is invalid";
        return false;
    }
    const std::uint64_t n = u16(header, 26);
    const std::uint64_t m = u16(header, 28);
    const std::uint64_t names_at = std::uint64_t{entry.local_header_offset} + kLocalHeaderBytes;
    // Data begins after the fixed header, the name (length at 26) and the extra field (length at
    // 28), whose local length may differ from the central one: a header at 100 with a 9-byte name
    // and a 4-byte extra puts data at 143.
    data_offset = names_at + n + m;
    if (!reader.contains(names_at, n + m)) {
        error = "archive local entry disagrees with its central directory";
        return false;
    }
    // Names are compared byte for byte here, not case-folded.
    bool agrees = n == entry.name.size();
    if (agrees) {
        std::string local_name(static_cast<std::size_t>(n), '\0');
        if (!reader.read(names_at, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(local_name.data()), n),
                         error)) {
            return false;
        }
        agrees = local_name == entry.name;
    }
    const bool deferred = (entry.flags & kDataDescriptorFlag) != 0;
    // With a data descriptor, a zero local CRC or size stands for a value given after the data and
    // is accepted.
    const auto field_agrees = [deferred](std::uint32_t local, std::uint32_t central) {
        return local == central || (local == 0 && deferred);
    };
    const std::uint32_t local_compressed = u32(header, 18);
    const std::uint32_t local_expanded = u32(header, 22);
    agrees = agrees && u16(header, 6) == entry.flags && u16(header, 8) == entry.method &&
             field_agrees(u32(header, 14), entry.crc32);
    const bool sizes_agree =
        field_agrees(local_compressed, entry.compressed_size) && field_agrees(local_expanded, entry.expanded_size);
    // A ZIP64 marker in a disagreeing local size is reported as ZIP64 only when everything else
    // agrees; otherwise it is a plain mismatch.
    if (agrees && !sizes_agree && (local_compressed == kZip64Marker32 || local_expanded == kZip64Marker32)) {
        error = "ZIP64 archive entries are not supported";
        return false;
    }
    if (!agrees || !sizes_agree) {
        error = "archive local entry disagrees with its central directory";
        return false;
    }
    // The compressed bytes must lie inside the archive, sized as the central record gives them.
    if (!reader.contains(data_offset, entry.compressed_size)) {
        error = "archive entry data is truncated";
        return false;
    }
    return true;
}

}  // namespace kestov::zip::detail
