// Archives made at test time by real tools (zip, python3's zipfile): the good
// ones extract exactly as `unzip -d` does, the hostile ones are refused with
// their text and leave nothing behind, and no truncation or byte flip of a
// small archive gets past the checks unnoticed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "kestov/zip_extract.hpp"
#include "kestov/zip_install.hpp"
#include "kestov/zip_unpack.hpp"
#include "temp_folder.hpp"

using namespace kestov::zip;
namespace fs = std::filesystem;

namespace {

// 32u << 20 is 32 MiB and 4u << 20 is 4 MiB; these tighter limits are the ones the hostile
// fixtures are refused under.
constexpr ExtractionLimits kDiskSetupLimits{32u << 20, 16u << 20, 4u << 20, 128};
constexpr ExtractionLimits kRoomy{64u << 20, 64u << 20, 16u << 20, 1000};

// Each tool is needed: python3 runs the fixture script, zip is used by it, and unzip is the
// reference extractor.
bool have_tools() {
    return std::system("command -v python3 >/dev/null && command -v zip >/dev/null && command -v unzip >/dev/null") ==
           0;
}

class ZipCorpus : public ::testing::Test {
protected:
    // Runs once for the suite. Without the tools no folder is made and made stays false; SetUp
    // then skips every test, so fixture() and scratch() are never reached with a null folder.
    static void SetUpTestSuite() {
        if (!have_tools()) return;
        folder = new TempFolder;
        const std::string command = fixtures_command();
        made = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        // Deleting the folder removes the fixtures and all scratch output with it; deleting a null
        // pointer does nothing.
        delete folder;
        folder = nullptr;
    }
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "python3, zip and unzip are needed to make the archives";
        // Fails each test rather than skipping it when the tools exist but the fixture script
        // failed.
        ASSERT_TRUE(made) << "zip_fixtures.py failed";
    }
    // The paths are single-quoted so the shell passes them as single arguments.
    static std::string fixtures_command() {
        return std::string("python3 '") + TOLVERCAST_SOURCE_DIR + "/shared/kestov/tests/zip_fixtures.py' '" +
               folder->path("fx").native() + "'";
    }
    static fs::path fixture(const std::string& name) { return folder->path("fx") / name; }
    static fs::path scratch(const std::string& name) { return folder->path("scratch") / name; }

    static TempFolder* folder;
    static bool made;
};

TempFolder* ZipCorpus::folder = nullptr;
bool ZipCorpus::made = false;

// Relative path -> "dir" or "file:" + contents; anything else is recorded as such.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keys are relative paths, so two trees compare equal exactly when they hold the same names,
    // kinds and file contents.
    std::map<std::string, std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(item.path(), root).native();
        // is_symlink is checked first because is_directory and is_regular_file follow links, which
        // would hide a link behind its target.
        if (item.is_symlink()) {
            out[relative] = "symlink";
        } else if (item.is_directory()) {
            out[relative] = "dir";
        } else if (item.is_regular_file()) {
            out[relative] = "file:" + TempFolder::read(item.path());
        } else {
            out[relative] = "other";
        }
    }
    return out;
}

// Lists the archive and streams every entry; "ok" or the first error text.
std::string read_everything(std::span<const std::uint8_t> bytes) {
    detail::SpanArchive reader(bytes);
    detail::Budget budget;
    std::vector<detail::Entry> listed;
    std::string error;
    if (!detail::entries(reader, listed, kRoomy, budget, error)) return error;
    for (const detail::Entry& entry : listed) {
        std::uint64_t received = 0;
        const detail::EntrySink sink = [&](std::span<const std::uint8_t> run) {
            received += run.size();
            return true;
        };
        if (!detail::stream_entry(reader, entry, sink, error)) return error;
        if (received != entry.expanded_size) return "size mismatch slipped through";
    }
    return "ok";
}

// Reads the whole file as bytes through the string reader.
std::vector<std::uint8_t> load(const fs::path& path) {
    const std::string text = TempFolder::read(path);
    return {text.begin(), text.end()};
}

}  // namespace

// Each good fixture is extracted both by extract_archive and by unzip into separate scratch
// folders, and the two trees must match in names, kinds and contents.
TEST_F(ZipCorpus, ToolMadeArchivesExtractLikeUnzip) {
    fs::create_directories(scratch(""));
    int compared = 0;
    for (const auto& item : fs::directory_iterator(fixture("good"))) {
        const std::string name = item.path().stem().native();
        const fs::path ours = scratch("ours-" + name);
        const fs::path theirs = scratch("unzip-" + name);
        std::vector<fs::path> files;
        std::string error;
        ASSERT_TRUE(extract_archive(item.path(), ours, files, error, kRoomy)) << name << ": " << error;
        const std::string command = "unzip -q '" + item.path().native() + "' -d '" + theirs.native() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto expected = snapshot(theirs);
        // Guards against two empty or nearly empty trees matching trivially.
        EXPECT_GT(expected.size(), 3u) << name;
        EXPECT_EQ(snapshot(ours), expected) << name;
        ++compared;
    }
    // Pins the number of good fixtures, so a fixture that stops being generated is noticed.
    EXPECT_EQ(compared, 6);
}

TEST_F(ZipCorpus, HostileArchivesAreRefusedWithTheirText) {
    struct Case {
        const char* file;
        const char* error;
        bool unzip_lists = true;  // unzip -l reads it quietly (it refuses a multi-disk one, truncates long names)
        std::string staged{};     // the text goes on with this path inside the staging folder
    };
    // Starting from "a" and adding "/a" each time, the length goes 1, 3, 5 and stops at exactly
    // 65525. That gives 32763 levels of folders, the path the deep_names fixture is expected to
    // fail on.
    std::string deep_folder = "a";
    while (deep_folder.size() < 65525) deep_folder += "/a";
    const Case cases[] = {
        {"traversal.zip", "archive contains an unsafe path"},
        {"traversal_inner.zip", "archive contains an unsafe path"},
        {"absolute.zip", "archive contains an unsafe path"},
        {"backslash.zip", "archive contains an unsafe path"},
        {"drive.zip", "archive contains an unsafe path"},
        {"device.zip", "archive contains an unsafe path"},
        {"case_duplicates.zip", "archive contains duplicate output paths"},
        {"file_and_folder.zip", "archive contains duplicate output paths"},
        {"file_under_file.zip", "archive path is both a file and a parent directory"},
        {"encrypted.zip", "archive entry is encrypted or uses an unsupported compression method"},
        {"bzip2.zip", "archive entry is encrypted or uses an unsupported compression method"},
        {"lzma.zip", "archive entry is encrypted or uses an unsupported compression method"},
        {"zip64_end.zip", "ZIP64 archives are not supported"},
        {"zip64_entry.zip", "ZIP64 archive entries are not supported"},
        {"bomb_1gib.zip", "archive entry exceeds the expanded byte limit"},
        {"under_declared.zip", "archive entry exceeded its declared expanded size"},
        {"bad_crc.zip", "archive entry failed CRC validation"},
        {"overlapping.zip", "archive local entry disagrees with its central directory"},
        {"multi_disk.zip", "multi-disk archives are not supported", false},
        {"deep_names.zip", "could not create extracted archive directory: ", false, deep_folder},
    };
    // The 1 GiB bomb takes seconds to make: only this test asks for it.
    ASSERT_EQ(std::system((fixtures_command() + " --bomb-only").c_str()), 0);
    fs::create_directories(scratch(""));
    for (const Case& c : cases) {
        const fs::path destination = scratch(std::string("hostile-") + c.file);
        // Pre-filled so the test can check that a refused extraction leaves the caller's list
        // unchanged.
        std::vector<fs::path> files{"untouched"};
        std::string error;
        EXPECT_FALSE(extract_archive(fixture("hostile") / c.file, destination, files, error, kDiskSetupLimits))
            << c.file;
        // Only the deep_names case adds to the error text: the staging folder path (destination
        // plus ".kestov-stage/") followed by the long folder path.
        const std::string staged = c.staged.empty() ? "" : destination.native() + ".kestov-stage/" + c.staged;
        EXPECT_EQ(error, c.error + staged) << c.file;
        EXPECT_EQ(files, std::vector<fs::path>{"untouched"}) << c.file;
        EXPECT_FALSE(fs::exists(destination)) << c.file;
        // Neither the destination nor the staging folder may remain after a refusal.
        EXPECT_FALSE(fs::exists(destination.native() + ".kestov-stage")) << c.file;
        // The archive itself is sound for unzip's listing: the refusal is ours, not a broken fixture.
        if (!c.unzip_lists) continue;
        const std::string listing = "unzip -l '" + (fixture("hostile") / c.file).native() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(listing.c_str()), 0) << c.file;
    }
}

TEST_F(ZipCorpus, NestedBombIsCaughtByTheSharedBudget) {
    fs::path installed;
    std::string error;
    // Picks the one entry, by name, that the install is meant to find in the nested archives.
    const ContentMatcher matcher = [](std::string_view name, std::span<const std::uint8_t>) {
        return name == "part7.bin";
    };
    // These limits match kDiskSetupLimits except that the third value is raised to 16 MiB. The
    // expected refusal is the budget shared across archive levels, named after the nested
    // payload.zip.
    EXPECT_FALSE(extract_unique_install(fixture("hostile/nested_bomb.zip"), scratch("nested"), matcher, installed,
                                        error, {32u << 20, 16u << 20, 16u << 20, 128}));
    EXPECT_EQ(error, "nested ZIP payload.zip: archive exceeds the total expanded byte limit across archive levels");
    EXPECT_FALSE(fs::exists(scratch("nested")));
    // On failure the output path stays empty.
    EXPECT_EQ(installed, fs::path());
}

TEST_F(ZipCorpus, SymbolicLinkEntriesBecomePlainFiles) {
    const fs::path destination = scratch("links");
    fs::create_directories(scratch(""));
    std::vector<fs::path> files;
    std::string error;
    ASSERT_TRUE(extract_archive(fixture("hostile/symlinks.zip"), destination, files, error, kDiskSetupLimits)) << error;
    // Each link entry becomes a regular file whose content is the link's target text, so nothing
    // outside the destination is reached.
    EXPECT_EQ(snapshot(destination),
              (std::map<std::string, std::string>{{"passwd", "file:/etc/passwd"}, {"up", "file:../../outside"}}));
}

TEST_F(ZipCorpus, EveryTruncationIsRefused) {
    const std::vector<std::uint8_t> whole = load(fixture("small.zip"));
    ASSERT_EQ(read_everything(whole), "ok");
    std::map<std::string, int> texts;
    // Every strict prefix, down to zero bytes, must fail.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const std::string result = read_everything(std::span(whole).first(n));
        EXPECT_NE(result, "ok") << "prefix of " << n << " bytes";
        ++texts[result];
    }
    // Every prefix fails with the same text, because the end record is looked for first and it
    // sits at the tail.
    EXPECT_EQ(texts.size(), 1u);  // the end record always goes first
    EXPECT_EQ(texts.begin()->first, "archive has no valid end record");

    // A file that was cut short behind the reader's back.
    fs::create_directories(scratch(""));
    TempFolder::write(scratch("cut.zip"), whole);
    detail::FileArchive reader;
    std::string error;
    ASSERT_TRUE(reader.open(scratch("cut.zip"), kRoomy, error));
    detail::Budget budget;
    std::vector<detail::Entry> listed;
    ASSERT_TRUE(detail::entries(reader, listed, kRoomy, budget, error));
    // The file is cut to 20 bytes after the listing succeeded, so only the later data read can
    // notice the shorter file.
    fs::resize_file(scratch("cut.zip"), 20);
    EXPECT_FALSE(detail::stream_entry(reader, listed.back(), {}, error));
    EXPECT_TRUE(error.starts_with("archive read failed or backing file was truncated at byte ")) << error;
}

TEST_F(ZipCorpus, SingleByteFlipsNeverSlipThrough) {
    const std::vector<std::uint8_t> whole = load(fixture("small.zip"));
    std::map<std::string, int> texts;
    for (std::size_t at = 0; at < whole.size(); ++at) {
        // Flips the lowest bit, the highest bit and all bits of each byte in turn, giving three
        // trials per byte.
        for (const std::uint8_t mask : {0x01, 0x80, 0xFF}) {
            std::vector<std::uint8_t> flipped = whole;
            flipped[at] ^= mask;
            const std::string result = read_everything(flipped);
            // A flip may be refused or may pass, but it must never yield a byte count that differs
            // from the declared size.
            EXPECT_NE(result, "size mismatch slipped through");
            ++texts[result];
        }
    }
    // Most flips are caught; the rest hit fields the reader does not use.
    EXPECT_GT(texts.size(), 8u);
    // At most whole.size() - 1 of the 3 * whole.size() flips may still read as "ok". texts["ok"]
    // inserts a zero entry if no flip passed, which is why the size check runs first.
    EXPECT_LT(texts["ok"], static_cast<int>(whole.size()));
    // Prints how often each outcome occurred, as a breakdown to read in the test output.
    for (const auto& [text, count] : texts) std::printf("%6d  %s\n", count, text.c_str());
}
