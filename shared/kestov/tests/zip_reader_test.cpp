// Directory reading, name rules, local headers and entry streaming.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "kestov/zip_catalog.hpp"
#include "kestov/zip_source.hpp"
#include "kestov/zip_unpack.hpp"
#include "temp_folder.hpp"
#include "zip_builder.hpp"

using namespace kestov::zip;
using namespace kestov::zip::detail;

namespace {

// 1 GiB for compressed and total expanded bytes, 256 MiB (1u << 28) per entry and 10000 entries,
// loose enough that only the bytes under test fail.
constexpr ExtractionLimits kRoomy{1u << 30, 1u << 30, 1u << 28, 10000};

struct Listing {
    bool ok = false;
    std::string error;
    std::vector<Entry> entries;
};

// Each call uses a fresh Budget, so limits apply to this one archive only.
Listing list(const std::vector<std::uint8_t>& bytes, ExtractionLimits limits = kRoomy) {
    SpanArchive reader(bytes);
    Budget budget;
    Listing out;
    out.ok = entries(reader, out.entries, limits, budget, out.error);
    return out;
}

std::string list_error(const std::vector<std::uint8_t>& bytes, ExtractionLimits limits = kRoomy) {
    const Listing listing = list(bytes, limits);
    // "ok" stands for success, so one EXPECT_EQ checks both outcomes.
    return listing.ok ? "ok" : listing.error;
}

// Streams entry `index`; returns "ok" or the error text.
std::string stream_error(const std::vector<std::uint8_t>& bytes, std::size_t index, std::string* data = nullptr) {
    SpanArchive reader(bytes);
    // The listing uses its own reader; stream_entry then reads the same bytes through `reader`.
    const Listing listing = list(bytes);
    if (!listing.ok) return "listing: " + listing.error;
    std::string error;
    std::string received;
    // Keeps every run and always accepts, so failures come only from the reader.
    const EntrySink sink = [&](std::span<const std::uint8_t> run) {
        received.append(run.begin(), run.end());
        return true;
    };
    const bool ok = stream_entry(reader, listing.entries.at(index), sink, error);
    // Received bytes are handed back even on failure, which lets tests count what reached the sink
    // before an error.
    if (data) *data = received;
    return ok ? "ok" : error;
}

}  // namespace

TEST(ZipReader, ShortOrSignaturelessDataHasNoEndRecord) {
    const std::vector<std::uint8_t> valid = ZipBuilder().build();
    // An archive without entries is just the 22-byte end record with no comment.
    ASSERT_EQ(valid.size(), 22u);
    // Every shorter prefix, from 0 to 21 bytes, must be refused the same way.
    for (std::size_t n = 0; n < 22; ++n) {
        EXPECT_EQ(list_error(std::vector<std::uint8_t>(valid.begin(), valid.begin() + static_cast<long>(n))),
                  "archive has no valid end record")
            << n;
    }
    // A later signature inside the last 21 bytes hides the valid record before it.
    std::vector<std::uint8_t> hidden = ZipBuilder().build("xxPK\x05\x06yy");
    EXPECT_EQ(list_error(hidden), "archive has no valid end record");
}

TEST(ZipReader, EmptyArchiveAndDirectorySizeChecks) {
    EXPECT_EQ(list_error(ZipBuilder().build()), "ok");

    // Ten junk bytes before the end record can stand in for a directory of size 10 at offset 0.
    std::vector<std::uint8_t> junk(10, 0xAA);
    std::vector<std::uint8_t> end = ZipBuilder().build();
    ZipBuilder::set32(end, 12, 10);  // directory size 10 at offset 0, but no entries
    junk.insert(junk.end(), end.begin(), end.end());
    // The 10 declared bytes exist, but with zero entries nothing in them is accounted for.
    EXPECT_EQ(list_error(junk), "archive central directory size does not match its entries");

    // "hello" is a 5-byte comment; cutting 2 bytes leaves the end record declaring more comment
    // than the data holds.
    std::vector<std::uint8_t> comment = ZipBuilder().add("a", "x").build("hello");
    comment.resize(comment.size() - 2);
    EXPECT_EQ(list_error(comment), "archive end record is truncated");

    ZipBuilder builder;
    std::vector<std::uint8_t> past = builder.add("a", "x").build();
    // End-record offset 16 is the directory's start; 100000 lies past the whole archive, and the
    // reader reports this as multi-disk.
    ZipBuilder::set32(past, builder.end_offset + 16, 100000);
    EXPECT_EQ(list_error(past), "multi-disk archives are not supported");

    std::vector<std::uint8_t> short_dir = builder.build();
    // End-record offset 12 is the directory size; 10 bytes cannot hold the 46-byte fixed part of
    // the central header for "a".
    ZipBuilder::set32(short_dir, builder.end_offset + 12, 10);
    EXPECT_EQ(list_error(short_dir), "archive central directory is truncated");
}

TEST(ZipReader, Zip64MarkersAreNamedAsZip64) {
    ZipBuilder builder;
    builder.add("a", "x");
    // Offsets 4 to 10 are the end record's 16-bit disk numbers and entry counts; each at 0xFFFF is
    // named as ZIP64, not as multi-disk or a count mismatch.
    for (const std::size_t field : {4u, 6u, 8u, 10u}) {
        std::vector<std::uint8_t> bytes = builder.build();
        ZipBuilder::set16(bytes, builder.end_offset + field, 0xFFFF);
        EXPECT_EQ(list_error(bytes), "ZIP64 archives are not supported") << field;
    }
    // Offsets 12 and 16 are the 32-bit directory size and offset.
    for (const std::size_t field : {12u, 16u}) {
        std::vector<std::uint8_t> bytes = builder.build();
        ZipBuilder::set32(bytes, builder.end_offset + field, 0xFFFFFFFF);
        EXPECT_EQ(list_error(bytes), "ZIP64 archives are not supported") << field;
    }
    // In a central header, offsets 20, 24 and 42 are the compressed size, expanded size and local
    // header offset.
    for (const std::size_t field : {20u, 24u, 42u}) {
        std::vector<std::uint8_t> bytes = builder.build();
        ZipBuilder::set32(bytes, builder.central_offsets[0] + field, 0xFFFFFFFF);
        EXPECT_EQ(list_error(bytes), "ZIP64 archive entries are not supported") << field;
    }
}

// The last entry's comment ends where the end record starts, so its last 20
// bytes sit where a ZIP64 locator would. Here the comment holds a ZIP64 end
// record (56 bytes) and a locator pointing at it, with one field bent at a time.
TEST(ZipReader, Zip64LocatorFieldsAreCheckedNotJustItsSignature) {
    ZipBuilder builder;
    // The 76-byte comment is 56 bytes for a ZIP64 end record plus 20 for the locator.
    builder.add("a", "x").add(ZipEntrySpec{"last", bytes_of("y"), false, 0, false, std::string(76, '\0')});
    std::vector<std::uint8_t> forged = builder.build();
    // 46 bytes of fixed central header plus the 4-byte name "last" reach the start of the comment.
    const std::size_t record = builder.central_offsets[1] + 46 + 4;
    const std::size_t locator = record + 56;
    ASSERT_EQ(locator + 20, builder.end_offset);
    // The forged record carries the ZIP64 end signature, its remaining size, version 45 in both
    // version fields, two entries on this disk and in total, and the real directory size and
    // offset.
    ZipBuilder::set32(forged, record, 0x06064B50);
    ZipBuilder::set32(forged, record + 4, 44);  // size of the rest of the record
    ZipBuilder::set16(forged, record + 12, 45);
    ZipBuilder::set16(forged, record + 14, 45);
    ZipBuilder::set32(forged, record + 24, 2);
    ZipBuilder::set32(forged, record + 32, 2);
    ZipBuilder::set32(forged, record + 40, static_cast<std::uint32_t>(builder.end_offset - builder.central_offsets[0]));
    ZipBuilder::set32(forged, record + 48, static_cast<std::uint32_t>(builder.central_offsets[0]));
    // The locator gets its signature, the record's offset in the low half at 8 (the high half at
    // 12 stays zero) and one disk in total at 16.
    ZipBuilder::set32(forged, locator, 0x07064B50);
    ZipBuilder::set32(forged, locator + 8, static_cast<std::uint32_t>(record));
    ZipBuilder::set32(forged, locator + 16, 1);

    struct Case {
        const char* bent;
        std::size_t at;
        std::uint32_t value;
        const char* expected;
    };
    // The first case rewrites the value already there, so only the intact forgery is refused; each
    // other case bends one field so the locator no longer points at a valid record (record + 1
    // would run its 56 bytes into the locator; 0 points at a local header) and the 76 bytes count
    // as a plain comment.
    const Case cases[] = {
        {"nothing", locator + 16, 1, "ZIP64 archives are not supported"},
        {"end record signature", record, 0x06054B50, "ok"},
        {"disk of the end record", locator + 4, 1, "ok"},
        {"disk count", locator + 16, 2, "ok"},
        {"end record offset, high half", locator + 12, 1, "ok"},
        {"end record offset, overlapping the locator", locator + 8, static_cast<std::uint32_t>(record + 1), "ok"},
        {"end record offset, at the first local header", locator + 8, 0, "ok"},
    };
    for (const Case& c : cases) {
        // Each case bends a fresh copy, so changes never add up.
        std::vector<std::uint8_t> bytes = forged;
        ZipBuilder::set32(bytes, c.at, c.value);
        EXPECT_EQ(list_error(bytes), c.expected) << c.bent;
    }

    // The signature followed by words: an ordinary comment.
    ZipBuilder words;
    // The comment is exactly 20 bytes ("PK\x06\x07" plus 16 characters), so the locator signature
    // lands where a locator would, followed by text instead of fields.
    words.add("a", "x").add(ZipEntrySpec{"last", bytes_of("y"), false, 0, false, "PK\x06\x07 and some words!"});
    EXPECT_EQ(list_error(words.build()), "ok");
}

TEST(ZipReader, NameSafetyRules) {
    // Refused: empty and absolute names, backslashes, empty, "." or ".." parts, a drive prefix,
    // parts ending in a space or dot, reserved device names in any case with or without
    // extensions, and a trailing slash.
    for (const char* name : {"", "/a", "a\\b", "a//b", "./a", "a/../b", "c:/x", "a /b", "x.", "AUX", "prn.txt",
                             "dir/LPT3", "dir/", "com1", "..", "nul.tar.gz"}) {
        EXPECT_FALSE(safe_name(name)) << name;
    }
    // An embedded NUL, passed with an explicit length of 3, is refused too.
    EXPECT_FALSE(safe_name(std::string_view("a\0b", 3)));
    // Accepted: near-misses of device names ("com0", "nul1", "lpt", "console"), leading dots,
    // inner spaces, UTF-8 and control bytes.
    for (const char* name :
         {"dir", "com0", ".profile", "a b/c", "console", "nul1", "lpt", "\xc3\xa9t\xc3\xa9", "ctl\x01name"}) {
        EXPECT_TRUE(safe_name(name)) << name;
    }
    // A directory entry with two trailing slashes keeps one after stripping.
    EXPECT_EQ(list_error(ZipBuilder().add("dir//", "").build()), "archive contains an unsafe path");
    EXPECT_EQ(list_error(ZipBuilder().add("ok/", "").add("ok/f", "1").build()), "ok");
}

TEST(ZipReader, DuplicatesAndShapes) {
    // Output paths collide when they differ only in ASCII case.
    EXPECT_EQ(list_error(ZipBuilder().add("A.TXT", "1").add("a.txt", "2").build()),
              "archive contains duplicate output paths");
    // A file and a directory entry with the same name collide as well.
    EXPECT_EQ(list_error(ZipBuilder().add("data", "1").add("data/", "").build()),
              "archive contains duplicate output paths");
    EXPECT_EQ(list_error(ZipBuilder().add("a", "1").add("a/b", "2").build()),
              "archive path is both a file and a parent directory");
    // The file-as-parent check ignores case too.
    EXPECT_EQ(list_error(ZipBuilder().add("A", "1").add("a/b/c", "2").build()),
              "archive path is both a file and a parent directory");
    // A file "a" beside a directory entry "a/b/" passes the listing; the clash only surfaces
    // during extraction.
    EXPECT_EQ(list_error(ZipBuilder().add("a", "1").add("a/b/", "").build()), "ok");
    EXPECT_TRUE(equal_name("Game.EXE", "game.exe"));
    EXPECT_FALSE(equal_name("game.exe", "game.ex"));
    // Case folding covers ASCII only, so UTF-8 capital and small e-acute stay different.
    EXPECT_FALSE(equal_name("\xc3\x89", "\xc3\xa9"));
    // Normalising lowercases and drops the trailing slash.
    EXPECT_EQ(normalized_name("Data/"), "data");
}

// Names that sort between a file and the names below it (bytes under and over
// '/', signed or not) must not hide the clash.
TEST(ZipReader, FileAlsoParentIsFoundPastNamesBetween) {
    using namespace std::string_literals;
    // Each pair is a name list and whether validate_file_directory_shapes should accept it.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"a", "a!b", "a-b", "a.c", "a0", "a/c"}, false},
        {{"a/c", "a\x01", "a\xff", "a"}, false},
        {{"a", "a\0"s, "a/b"}, false},
        {{"x/a/b/c", "x/a!", "x/a", "x/a.b/c"}, false},
        {{"A", "a/b"}, false},
        {{"ab", "a/b", "a!/c", "a"s + '\0' + "/d"}, true},
        {{"a/", "a/b", "a/b/"}, true},
        {{"dir/a", "dir/a"}, true},
    };
    for (const auto& [names, shaped] : cases) {
        std::vector<Entry> listed;
        std::string text;
        for (const std::string& name : names) {
            // Entries carry only a name here; a trailing slash marks a directory.
            listed.push_back(Entry{name});
            // Bracketed names make a failing case readable in the output.
            text += " [" + name + "]";
        }
        std::string error;
        // Only file-versus-parent shapes are judged: the duplicate "dir/a" pair and "a/b" beside
        // "a/b/" pass, and duplicates are left to the listing's duplicate check.
        EXPECT_EQ(validate_file_directory_shapes(listed, error), shaped) << text;
        if (!shaped) {
            EXPECT_EQ(error, "archive path is both a file and a parent directory") << text;
        }
    }
}

TEST(ZipReader, LimitsAndBudgetAcrossCalls) {
    const std::vector<std::uint8_t> two = ZipBuilder().add("a", "12345").add("b", "678").build();
    // The compressed count is the whole archive size, so one byte less than two.size() fails.
    EXPECT_EQ(list_error(two, {two.size() - 1, 100, 100, 100}), "archives exceed the combined compressed byte limit");
    // Entry "a" expands to 5 bytes, over the per-entry limit of 4.
    EXPECT_EQ(list_error(two, {1000, 100, 4, 100}), "archive entry exceeds the expanded byte limit");
    // 5 + 3 = 8 expanded bytes against a total limit of 7.
    EXPECT_EQ(list_error(two, {1000, 7, 100, 100}),
              "archive exceeds the total expanded byte limit across archive levels");
    // Two entries against a limit of 1.
    EXPECT_EQ(list_error(two, {1000, 8, 100, 1}), "archives exceed the combined entry-count limit");
    // Each limit set exactly to the archive's value passes, so limits are inclusive.
    EXPECT_EQ(list_error(two, {two.size(), 8, 5, 2}), "ok");

    // One budget over two levels: the second listing hits the shared limits.
    const ExtractionLimits limits{2 * two.size(), 16, 100, 4};
    Budget budget;
    SpanArchive reader(two);
    std::vector<Entry> out;
    std::string error;
    ASSERT_TRUE(entries(reader, out, limits, budget, error)) << error;
    EXPECT_EQ(budget.compressed_bytes, two.size());
    EXPECT_EQ(budget.expanded_bytes, 8u);
    EXPECT_EQ(budget.entry_count, 2u);
    std::vector<Entry> second;
    // The second listing meets every limit exactly and passes; the third goes over all of them,
    // and the compressed limit is the one reported.
    ASSERT_TRUE(entries(reader, second, limits, budget, error));
    EXPECT_FALSE(entries(reader, second, limits, budget, error));
    EXPECT_EQ(error, "archives exceed the combined compressed byte limit");

    std::uint64_t total = 5;
    // 5 + 6 = 11 exceeds 10, so the reservation fails, leaves the total alone and copies the
    // message into error.
    EXPECT_FALSE(reserve_budget(6, 10, total, "over", error));
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(error, "over");
    total = 20;  // already past the limit: never wraps around
    EXPECT_FALSE(reserve_budget(0, 10, total, "past", error));
}

TEST(ZipReader, LocalHeaderChecks) {
    ZipBuilder builder;
    // Flag 0x0008 is the data-descriptor bit; with it this entry streams cleanly.
    builder.add(ZipEntrySpec{"late.txt", bytes_of("descriptor"), true, 0x0008, true});
    EXPECT_EQ(stream_error(builder.build(), 0), "ok");

    ZipBuilder without;
    // The same entry without the flag is refused as disagreeing with its central header.
    without.add(ZipEntrySpec{"late.txt", bytes_of("descriptor"), true, 0, true});
    EXPECT_EQ(stream_error(without.build(), 0), "archive local entry disagrees with its central directory");

    ZipBuilder named;
    std::vector<std::uint8_t> bytes = named.add("Name.txt", "x").build();
    // Offset 30 is where the local name starts; a case-only change is refused, so local and
    // central names are compared exactly.
    bytes[named.local_offsets[0] + 30] = 'n';  // local name differs in case only
    EXPECT_EQ(stream_error(bytes, 0), "archive local entry disagrees with its central directory");

    bytes = named.build();
    // Overwrites the local header signature.
    ZipBuilder::set32(bytes, named.local_offsets[0], 0x12345678);
    EXPECT_EQ(stream_error(bytes, 0), "archive local entry is invalid");

    bytes = named.build();
    // Local offset 22 is the expanded size; the ZIP64 marker is refused here as in the central
    // header.
    ZipBuilder::set32(bytes, named.local_offsets[0] + 22, 0xFFFFFFFF);
    EXPECT_EQ(stream_error(bytes, 0), "ZIP64 archive entries are not supported");

    bytes = named.build();
    // Central offset 42 is the local header offset; 10 bytes before the end leaves no room for the
    // 30-byte local header.
    ZipBuilder::set32(bytes, named.central_offsets[0] + 42, static_cast<std::uint32_t>(bytes.size() - 10));
    EXPECT_EQ(stream_error(bytes, 0), "archive local entry is invalid");

    // Declared data running past the end of the archive.
    ZipBuilder big;
    bytes = big.add("big", std::string(100, 'x')).build();
    // Compressed size (central 20, local 18) of 5000 for 100 bytes of data; both headers agree, so
    // the failure comes from the data range.
    ZipBuilder::set32(bytes, big.central_offsets[0] + 20, 5000);
    ZipBuilder::set32(bytes, big.local_offsets[0] + 18, 5000);
    EXPECT_EQ(stream_error(bytes, 0), "archive entry data is truncated");

    const std::string utf8 = "\xc3\xa9t\xc3\xa9.txt";
    std::string data;
    // A UTF-8 name passes both the name rules and the local-name comparison.
    EXPECT_EQ(stream_error(ZipBuilder().add(utf8, "summer").build(), 0, &data), "ok");
    EXPECT_EQ(data, "summer");
}

TEST(ZipReader, StreamingChecks) {
    std::string data;
    const std::string text = std::string(200000, 'z') + "tail";
    // 200004 bytes, deflated and then stored, must each arrive whole.
    EXPECT_EQ(stream_error(ZipBuilder().add("d", text, true).build(), 0, &data), "ok");
    EXPECT_EQ(data, text);
    EXPECT_EQ(stream_error(ZipBuilder().add("s", text, false).build(), 0, &data), "ok");
    EXPECT_EQ(data, text);

    int calls = 0;
    {
        const std::vector<std::uint8_t> bytes = ZipBuilder().add("empty", "").build();
        SpanArchive reader(bytes);
        const Listing listing = list(bytes);
        std::string error;
        // A zero-length entry finishes without calling the sink.
        EXPECT_TRUE(stream_entry(
            reader, listing.entries[0], [&](auto) { return ++calls, true; }, error));
        EXPECT_EQ(calls, 0);
    }

    ZipBuilder builder;
    std::vector<std::uint8_t> bytes = builder.add("d", text, true).build();
    // The declared expanded size (central 24, local 22) drops to 1000 while the data holds 200004.
    ZipBuilder::set32(bytes, builder.central_offsets[0] + 24, 1000);
    ZipBuilder::set32(bytes, builder.local_offsets[0] + 22, 1000);
    EXPECT_EQ(stream_error(bytes, 0, &data), "archive entry exceeded its declared expanded size");
    EXPECT_LE(data.size(), 1000u);  // the excess run never reached the sink

    bytes = builder.build();
    // One byte more than the data yields, so the stream ends short of the declared size.
    ZipBuilder::set32(bytes, builder.central_offsets[0] + 24, static_cast<std::uint32_t>(text.size() + 1));
    ZipBuilder::set32(bytes, builder.local_offsets[0] + 22, static_cast<std::uint32_t>(text.size() + 1));
    EXPECT_EQ(stream_error(bytes, 0), "archive entry has inconsistent expanded size");

    bytes = builder.build();
    // CRC fields (central 16, local 14) set to 1 in both headers.
    ZipBuilder::set32(bytes, builder.central_offsets[0] + 16, 1);
    ZipBuilder::set32(bytes, builder.local_offsets[0] + 14, 1);
    EXPECT_EQ(stream_error(bytes, 0), "archive entry failed CRC validation");

    // Deflate data cut short, and deflate data followed by spare bytes.
    ZipBuilder cut;
    std::vector<std::uint8_t> random(5000);
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>((i * 7919) ^ (i >> 3));
    bytes = cut.add(ZipEntrySpec{"r", random, true}).build();
    // Compressing the same 5000 bytes gives the compressed length used to bend the headers.
    const std::uint32_t compressed = static_cast<std::uint32_t>(raw_deflate(random).size());
    // Half the compressed length cuts the deflate stream short.
    ZipBuilder::set32(bytes, cut.central_offsets[0] + 20, compressed / 2);
    ZipBuilder::set32(bytes, cut.local_offsets[0] + 18, compressed / 2);
    EXPECT_EQ(stream_error(bytes, 0), "archive entry failed deflate decompression");
    bytes = cut.build();
    // Four spare bytes follow the end of the deflate stream.
    ZipBuilder::set32(bytes, cut.central_offsets[0] + 20, compressed + 4);
    ZipBuilder::set32(bytes, cut.local_offsets[0] + 18, compressed + 4);
    EXPECT_EQ(stream_error(bytes, 0), "archive entry has trailing compressed bytes");

    // One inflate call that yields a 100-byte stored block and then meets an invalid block type: the bytes it
    // produced are counted (and reach the sink) before the failed result is looked at.
    std::vector<std::uint8_t> broken{0x00, 100, 0x00, 0x9B, 0xFF};
    broken.insert(broken.end(), 100, 'q');
    broken.push_back(0x07);  // final block of the reserved type 3
    for (const auto& [declared, expected, reached] : {std::tuple<std::uint32_t, std::string, std::size_t>{
                                                          50, "archive entry exceeded its declared expanded size", 0},
                                                      {100, "archive entry failed deflate decompression", 100}}) {
        ZipBuilder raw;
        bytes = raw.add(ZipEntrySpec{"b", broken}).build();
        // Offset 10 (central) and 8 (local) hold the method; 8 is deflate, so the stored bytes are
        // now inflated.
        for (const std::size_t header : {raw.central_offsets[0] + 10, raw.local_offsets[0] + 8}) {
            ZipBuilder::set16(bytes, header, 8);
        }
        ZipBuilder::set32(bytes, raw.central_offsets[0] + 24, declared);
        ZipBuilder::set32(bytes, raw.local_offsets[0] + 22, declared);
        // With a 50-byte limit the 100 produced bytes overflow and none reach the sink; with 100
        // they all reach it before the invalid block fails.
        EXPECT_EQ(stream_error(bytes, 0, &data), expected) << declared;
        EXPECT_EQ(data.size(), reached) << declared;
    }

    ZipBuilder stored;
    bytes = stored.add("s", "abc").build();
    // A stored entry needs equal sizes: 3 compressed against 2 declared.
    ZipBuilder::set32(bytes, stored.central_offsets[0] + 24, 2);
    ZipBuilder::set32(bytes, stored.local_offsets[0] + 22, 2);
    EXPECT_EQ(stream_error(bytes, 0), "stored archive entry has inconsistent sizes");

    // Flag value 1 is the encryption bit; methods 12, 14 and 99 are neither stored (0) nor deflate
    // (8).
    for (const auto& [flags, method] : {std::pair<int, int>{1, 0}, {0, 12}, {0, 14}, {0, 99}}) {
        ZipBuilder odd;
        bytes = odd.add(ZipEntrySpec{"odd", bytes_of("x"), false, static_cast<std::uint16_t>(flags)}).build();
        ZipBuilder::set16(bytes, odd.central_offsets[0] + 10, static_cast<std::uint16_t>(method));
        ZipBuilder::set16(bytes, odd.local_offsets[0] + 8, static_cast<std::uint16_t>(method));
        EXPECT_EQ(stream_error(bytes, 0), "archive entry is encrypted or uses an unsupported compression method");
    }
}

TEST(ZipReader, RefusingSinkStopsWithEscapedName) {
    const std::vector<std::uint8_t> bytes =
        ZipBuilder().add("evil\x1b[2Jname\n.txt", std::string(300000, 'a'), true).build();
    SpanArchive reader(bytes);
    const Listing listing = list(bytes);
    ASSERT_TRUE(listing.ok) << listing.error;
    int calls = 0;
    std::string error;
    EXPECT_FALSE(stream_entry(
        reader, listing.entries[0], [&](auto) { return ++calls, false; }, error));
    // A false return stops streaming at once, after a single run.
    EXPECT_EQ(calls, 1);
    // Control bytes are written as \x with two uppercase hex digits.
    EXPECT_EQ(error, "could not write extracted archive entry: evil\\x1B[2Jname\\x0A.txt");

    std::vector<std::uint8_t> out{1, 2, 3};
    // The same reader streams the entry again after the refusal, and unpack_entry replaces the
    // earlier contents of `out` rather than appending.
    ASSERT_TRUE(unpack_entry(reader, listing.entries[0], out, error));
    EXPECT_EQ(out.size(), 300000u);
}

TEST(ZipReader, FileArchiveOpenAndRead) {
    TempFolder folder;
    const ExtractionLimits limits{1000, 1000, 1000, 10};
    FileArchive archive;
    std::string error;
    // The one FileArchive is reused across failed and successful opens below.
    EXPECT_FALSE(archive.open(folder.path("missing.zip"), limits, error));
    EXPECT_EQ(error, "could not open archive: " + folder.path("missing.zip").native());

    TempFolder::write(folder.path("empty.zip"), {});
    EXPECT_FALSE(archive.open(folder.path("empty.zip"), limits, error));
    // A zero-length file is refused at the size step.
    EXPECT_EQ(error, "could not inspect archive size: " + folder.path("empty.zip").native());

    // A folder is refused as not a regular file.
    EXPECT_FALSE(archive.open(folder.path(), limits, error));
    EXPECT_EQ(error, "archive is not a regular file: " + folder.path().native());

    const std::vector<std::uint8_t> bytes = ZipBuilder().add("a.txt", std::string(600, 'q'), false).build();
    TempFolder::write(folder.path("a.zip"), bytes);
    // Opening checks the file size against the compressed limit, one byte short here.
    EXPECT_FALSE(archive.open(folder.path("a.zip"), {bytes.size() - 1, 1000, 1000, 10}, error));
    EXPECT_EQ(error, "archive exceeds the compressed byte limit");
    ASSERT_TRUE(archive.open(folder.path("a.zip"), limits, error)) << error;
    EXPECT_EQ(archive.size(), bytes.size());

    std::vector<std::uint8_t> window(8);
    // 8 bytes starting 4 before the end run past the size measured at open.
    EXPECT_FALSE(archive.read(bytes.size() - 4, window, error));
    EXPECT_EQ(error, "archive read exceeds its declared size");
    // contains(offset, length) accepts an empty range at the very end and rejects ranges whose sum
    // would overflow 64 bits.
    EXPECT_TRUE(archive.contains(bytes.size(), 0));
    EXPECT_FALSE(archive.contains(UINT64_MAX, 2));
    EXPECT_FALSE(archive.contains(2, UINT64_MAX));

    // The file shrinks after it was measured.
    std::filesystem::resize_file(folder.path("a.zip"), 100);
    // Byte 200 is inside the size measured at open but past the shrunken file, and the error gives
    // that offset.
    EXPECT_FALSE(archive.read(200, window, error));
    EXPECT_EQ(error, "archive read failed or backing file was truncated at byte 200");
}
