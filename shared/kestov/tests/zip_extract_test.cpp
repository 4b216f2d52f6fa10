// Extraction into a new folder through staging, publication and progress.

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "kestov/zip_extract.hpp"
#include "temp_folder.hpp"
#include "zip_builder.hpp"

using namespace kestov::zip;
namespace fs = std::filesystem;

namespace {

// Reading the fields as the reader tests do, these are the combined compressed byte limit, total
// expanded bytes across archive levels, expanded bytes per entry and entry count: 32 MiB (32u <<
// 20 = 33554432), 16 MiB, 4 MiB and 128 entries.
constexpr ExtractionLimits kLimits{32u << 20, 16u << 20, 4u << 20, 128};

// The suffix is appended to the whole native path rather than set as an extension, so "out" maps
// to the sibling "out.kestov-stage"; every run below expects this exact name to be gone
// afterwards.
fs::path staging_of(const fs::path& destination) { return fs::path(destination.native() + ".kestov-stage"); }

struct Outcome {
    bool ok;
    std::string error;
    std::vector<fs::path> files;
};

Outcome extract(const std::vector<std::uint8_t>& bytes, const fs::path& destination) {
    // Seeded with stale values so each test sees that success clears the error and replaces the
    // list, while a refusal leaves the caller's list as it was.
    Outcome run{false, "stale", {"keep-me"}};
    run.ok = extract_archive(bytes, destination, run.files, run.error, kLimits);
    return run;
}

}  // namespace

TEST(ZipExtract, WritesTreeAndListsFiles) {
    TempFolder folder;
    const auto bytes = ZipBuilder()
                           .add("sub/", "")
                           .add("sub/Disk.1", std::string(5000, '1'), true)
                           .add("top.txt", "top")
                           .add("empty/", "")
                           .build();
    const fs::path destination = folder.path("out");
    const Outcome run = extract(bytes, destination);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.error, "");
    // The directory entries "sub/" and "empty/" are created but not listed; only the two files
    // appear, each joined to the destination.
    EXPECT_EQ(run.files, (std::vector<fs::path>{destination / "sub/Disk.1", destination / "top.txt"}));
    // This entry was added deflated (third argument true), so the check covers inflation returning
    // all 5000 bytes.
    EXPECT_EQ(TempFolder::read(destination / "sub/Disk.1"), std::string(5000, '1'));
    EXPECT_TRUE(fs::is_directory(destination / "empty"));
    // Success moves the staging folder into place, so no staging sibling remains.
    EXPECT_FALSE(fs::exists(staging_of(destination)));

    // The file variant reads the same bytes from disk.
    TempFolder::write(folder.path("a.zip"), bytes);
    std::vector<fs::path> files;
    std::string error = "stale";
    // The same bytes, read from a file through the path overload, must give the same two files.
    ASSERT_TRUE(extract_archive(folder.path("a.zip"), folder.path("again"), files, error, kLimits)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(files.size(), 2u);
    // Opening a missing archive fails before any destination work, and the message names the
    // archive path as given.
    EXPECT_FALSE(extract_archive(folder.path("nope.zip"), folder.path("x"), files, error, kLimits));
    EXPECT_EQ(error, "could not open archive: " + folder.path("nope.zip").native());
}

TEST(ZipExtract, EmptyArchiveGivesEmptyFolderAndTwoProgressCalls) {
    TempFolder folder;
    const auto bytes = ZipBuilder().build();
    detail::SpanArchive reader(bytes);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    std::vector<fs::path> files{"x"};
    std::string error;
    // With an empty entry list and staged publication, nothing is written but an empty destination
    // is still published.
    ASSERT_TRUE(detail::extract_entries(reader, {}, folder.path("out"), files, error, Publication::staged,
                                        [&](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); }));
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(fs::is_empty(folder.path("out")));
    // Progress is reported once before and once after the work even when the total is zero, so a
    // caller always sees a start and a finish.
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 0}}));
}

TEST(ZipExtract, DestinationChecks) {
    TempFolder folder;
    const auto good = ZipBuilder().add("a", "1").build();
    // `bad` differs from `good` only by a parent step in its name, which the reader refuses as
    // unsafe.
    const auto bad = ZipBuilder().add("../a", "1").build();

    fs::create_directory(folder.path("exists"));
    Outcome run = extract(bad, folder.path("exists"));
    EXPECT_EQ(run.error, "archive contains an unsafe path");  // the directory is judged first
    run = extract(good, folder.path("exists"));
    EXPECT_EQ(run.error, "extraction destination already exists");
    // A refused destination leaves the caller's file list untouched.
    EXPECT_EQ(run.files, std::vector<fs::path>{"keep-me"});

    TempFolder::write(folder.path("file"), {1});
    // A regular file as parent is reported the same way as a missing parent, naming the parent
    // path.
    run = extract(good, folder.path("file") / "out");
    EXPECT_EQ(run.error, "extraction destination parent does not exist: " + folder.path("file").native());
    run = extract(good, folder.path("missing") / "out");
    EXPECT_EQ(run.error, "extraction destination parent does not exist: " + folder.path("missing").native());
    // The missing parent is not created on the way to the error.
    EXPECT_FALSE(fs::exists(folder.path("missing")));

    // The link's target does not exist, yet the link itself counts as an existing destination.
    fs::create_symlink("nowhere", folder.path("dangling"));
    EXPECT_EQ(extract(good, folder.path("dangling")).error, "extraction destination already exists");

    // A staging folder left behind blocks extraction instead of being reused or deleted; the
    // checks that follow expect it to survive and the destination not to be created.
    fs::create_directory(staging_of(folder.path("leftover")));
    run = extract(good, folder.path("leftover"));
    EXPECT_EQ(run.error, "extraction staging path already exists: " + staging_of(folder.path("leftover")).native());
    EXPECT_TRUE(fs::exists(staging_of(folder.path("leftover"))));
    EXPECT_FALSE(fs::exists(folder.path("leftover")));

    // A bare relative name has the current folder as its parent.
    const fs::path previous = fs::current_path();
    // The working directory is process-wide, so it is restored right after the call, before any
    // ASSERT can leave the test early.
    fs::current_path(folder.path());
    run = extract(good, "relative");
    fs::current_path(previous);
    ASSERT_TRUE(run.ok) << run.error;
    // Listed paths keep the relative form of the destination rather than being made absolute.
    EXPECT_EQ(run.files, std::vector<fs::path>{"relative/a"});
    EXPECT_TRUE(fs::exists(folder.path("relative/a")));
}

TEST(ZipExtract, FailuresLeaveNeitherDestinationNorStaging) {
    TempFolder folder;
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    ZipBuilder late;
    // The first entry is valid and deflated, so it is already written into staging when the second
    // fails, which exercises cleanup of partial output.
    std::vector<std::uint8_t> bad_crc =
        late.add("first.txt", std::string(4000, 'f'), true).add("dir/second.txt", "second").build();
    // The second entry's CRC field is changed in both its central header (offset 16) and its local
    // header (offset 14), so the headers still agree and the failure comes from checking the
    // streamed data.
    ZipBuilder::set32(bad_crc, late.central_offsets[1] + 16, 7);
    ZipBuilder::set32(bad_crc, late.local_offsets[1] + 14, 7);
    const fs::path stage = staging_of(folder.path("out"));
    const std::vector<Case> cases{
        {"late bad CRC", bad_crc, "archive entry failed CRC validation"},
        {"file then folder", ZipBuilder().add("a", "1").add("a/b/", "").build(),
         "could not create extracted archive directory: " + (stage / "a/b/").native()},
        {"folder then file", ZipBuilder().add("a/b/", "").add("a", "1").build(),
         "could not create extracted archive file: " + (stage / "a").native()},
    };
    for (const Case& c : cases) {
        const Outcome run = extract(c.bytes, folder.path("out"));
        EXPECT_FALSE(run.ok) << c.label;
        EXPECT_EQ(run.error, c.error) << c.label;
        EXPECT_FALSE(fs::exists(folder.path("out"))) << c.label;
        EXPECT_FALSE(fs::exists(stage)) << c.label;
    }
}

TEST(ZipExtract, PublicationNeverReplacesALateArrival) {
    TempFolder folder;
    const auto bytes = ZipBuilder().add("payload.txt", "ours").build();
    detail::SpanArchive reader(bytes);
    detail::Budget budget;
    std::vector<detail::Entry> listed;
    std::string error;
    // One listing serves both rounds below, since extract_entries takes the entry list from the
    // caller.
    ASSERT_TRUE(detail::entries(reader, listed, kLimits, budget, error));

    // Something appears at the destination after it was checked: an empty
    // folder (which a plain rename would silently replace) or a file.
    for (const bool as_folder : {true, false}) {
        const fs::path destination = folder.path(as_folder ? "late-folder" : "late-file");
        // The intrusion fires only on the final report, when done equals the non-zero total of 4
        // bytes; the data then sits in staging and the refusal below shows publication has not yet
        // happened.
        const ProgressCallback intruder = [&](std::uint64_t done, std::uint64_t total) {
            if (done == total && total > 0) {
                if (as_folder) {
                    fs::create_directory(destination);
                } else {
                    TempFolder::write(destination, {'x'});
                }
            }
        };
        std::vector<fs::path> files;
        // Publication must not replace what arrived late; the error names the destination and
        // staging is removed.
        EXPECT_FALSE(detail::extract_entries(reader, listed, destination, files, error, Publication::staged, intruder));
        EXPECT_EQ(error, "could not publish extracted archive: " + destination.native());
        EXPECT_FALSE(fs::exists(staging_of(destination)));
        if (as_folder) {
            // The late folder stays empty, so the staged tree was not renamed over it.
            EXPECT_TRUE(fs::is_empty(destination));
        } else {
            EXPECT_EQ(TempFolder::read(destination), "x");
        }
    }

    // The fallback for file systems without RENAME_NOREPLACE behaves the same.
    fs::create_directory(folder.path("from"));
    TempFolder::write(folder.path("from/f"), {'1'});
    fs::create_directory(folder.path("taken"));
    // The fallback returns file_exists even though "taken" is an empty folder, and puts nothing
    // into it.
    EXPECT_EQ(detail::rename_no_replace_fallback(folder.path("from"), folder.path("taken")),
              std::make_error_code(std::errc::file_exists));
    EXPECT_TRUE(fs::is_empty(folder.path("taken")));
    // A default error_code converts to false, so this means the move succeeded: the file arrives
    // under the new name and the source folder is gone.
    EXPECT_FALSE(detail::rename_no_replace_fallback(folder.path("from"), folder.path("free")));
    EXPECT_EQ(TempFolder::read(folder.path("free/f")), "1");
    EXPECT_FALSE(fs::exists(folder.path("from")));
}

TEST(ZipExtract, ProgressSteps) {
    TempFolder folder;
    // Lists with loose limits and extracts unpublished, straight into folder/name, keeping only
    // the done counts.
    const auto run_progress = [&](const std::vector<std::uint8_t>& bytes, const char* name) {
        detail::SpanArchive reader(bytes);
        detail::Budget budget;
        std::vector<detail::Entry> listed;
        std::string error;
        // 1 GiB for each byte count and 10 entries, enough for the 1,000,000-byte case.
        EXPECT_TRUE(detail::entries(reader, listed, {1u << 30, 1u << 30, 1u << 30, 10}, budget, error));
        std::vector<std::uint64_t> done;
        std::vector<fs::path> files;
        EXPECT_TRUE(detail::extract_entries(reader, listed, folder.path(name), files, error, Publication::unpublished,
                                            [&](std::uint64_t d, std::uint64_t) { done.push_back(d); }))
            << error;
        return done;
    };
    // T = 150 in five entries: every run below the total is reported.
    ZipBuilder small;
    for (int i = 0; i < 5; ++i) small.add("f" + std::to_string(i), std::string(30, 'x'));
    // Each 30-byte entry is shorter than a run, so a report follows each entry: 0 before any data,
    // then 30, 60, 90, 120 and the final 150.
    EXPECT_EQ(run_progress(small.build(), "small"), (std::vector<std::uint64_t>{0, 30, 60, 90, 120, 150}));

    // T = 1,000,000 stored: 64 KiB runs, reported whenever a 10,000-byte step is reached.
    const auto done = run_progress(ZipBuilder().add("big", std::string(1000000, 'b')).build(), "big");
    ASSERT_GE(done.size(), 3u);
    EXPECT_EQ(done.front(), 0u);
    EXPECT_EQ(done.back(), 1000000u);
    EXPECT_EQ(done[1], 65536u);
    // 1000000 / 65536 gives 15 full runs (983040 bytes) and a last run of 16960 bytes, so the
    // reports are the start at 0, one per full run and the final 1000000: 17 in all.
    EXPECT_EQ(done.size(), 2u + 1000000u / 65536u);

    // A throwing callback stops the extraction with its text; nothing stays.
    const auto bytes = small.build();
    detail::SpanArchive reader(bytes);
    detail::Budget budget;
    std::vector<detail::Entry> listed;
    std::string error;
    ASSERT_TRUE(detail::entries(reader, listed, kLimits, budget, error));
    std::vector<fs::path> files;
    int calls = 0;
    EXPECT_FALSE(detail::extract_entries(reader, listed, folder.path("thrown"), files, error, Publication::staged,
                                         [&](std::uint64_t, std::uint64_t) {
                                             if (++calls == 3) throw std::runtime_error("disk full");
                                         }));
    // A std::exception's what() text follows the fixed message after a colon.
    EXPECT_EQ(error, "archive extraction progress callback failed: disk full");
    EXPECT_FALSE(fs::exists(staging_of(folder.path("thrown"))));
    // A thrown value that is not a std::exception yields the bare message, and the unpublished
    // destination is removed as well.
    EXPECT_FALSE(detail::extract_entries(reader, listed, folder.path("thrown2"), files, error, Publication::unpublished,
                                         [](std::uint64_t, std::uint64_t) { throw 7; }));
    EXPECT_EQ(error, "archive extraction progress callback failed");
    EXPECT_FALSE(fs::exists(folder.path("thrown2")));
}
