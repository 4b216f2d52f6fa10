/*
 * Drives Session through picks, validations, resets and sweeps against real files in scratch
 * folders, then checks its status, status line, row flags and the contents of the staging folder.
 * Each test builds a three-row Config with disk_config. It picks files with add_selected, which
 * returns how many were staged and writes the pick's error, and may then call validate_if_ready,
 * reset or discard_stale_staging. The validator is a lambda that records the staged list or
 * returns scripted verdicts; an empty verdict counts as acceptance. POSIX calls set up the harder
 * cases: a size limit, FIFOs, symbolic links and a copy cut short.
 */
#include "setup_ui/session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace fs = std::filesystem;
using setup_ui::Config;
using setup_ui::FileSpec;
using setup_ui::Session;
using setup_ui::SessionOptions;
using setup_ui::SessionStatus;
using setup_ui::StagedFile;

namespace {

// Builds rows with ids disk1 to disk3, file names Disk.1 to Disk.3 and labels "Original disk N".
// accept_archive decides whether a lone .zip pick can stand in for the whole set.
Config disk_config(bool accept_archive = true) {
    Config config;
    for (int n = 1; n <= 3; ++n) {
        const std::string name = "Disk." + std::to_string(n);
        config.files.push_back(FileSpec{"disk" + std::to_string(n), name, "Original disk " + std::to_string(n)});
    }
    config.accept_archive = accept_archive;
    return config;
}

// Reads the whole file as bytes so a staged copy can be compared exactly with the file that was
// picked.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The random part of a staged name must be exactly 8 characters, each of them found in kAlphabet.
bool random_part_ok(const std::string& text) {
    if (text.size() != 8) return false;
    for (char c : text) {
        if (setup_ui::kAlphabet.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Picked files: Disk.1..3, a ZIP named set.zip and a stray file, each of 100 bytes.
struct Picks {
    ScratchFolder folder;
    fs::path disk(int n) const { return folder.path("picked/Disk." + std::to_string(n)); }
    fs::path archive() const { return folder.path("picked/set.zip"); }
    fs::path stray() const { return folder.path("picked/other.bin"); }
    fs::path root() const { return folder.path("staging"); }
    Picks() {
        // Each disk gets its own seed ('b', 'c', 'd' for 1 to 3), so the contents differ and a
        // copy that landed under the wrong name fails a byte comparison.
        for (int n = 1; n <= 3; ++n) folder.file("picked/Disk." + std::to_string(n), 100, static_cast<char>('a' + n));
        folder.file("picked/set.zip", 100, 'z');
        folder.file("picked/other.bin", 100, 'o');
    }
};

// One step of a scenario: pick files, run the validator, or reset.
struct Step {
    enum Kind { pick, validate, reset } kind;
    std::vector<std::string> picks{};  // "1".."3" for a disk, "zip", "stray", "folder.zip" (a folder)
};

// One scenario. Its steps run in order on a fresh session, and the fields after them describe the
// expected end state.
struct TransitionCase {
    const char* what;
    bool with_validator;
    std::vector<std::string> verdicts;  // the validator's answers in turn
    std::vector<Step> steps;
    SessionStatus status;
    std::string message;
    std::string last_error;  // of the last pick
    std::size_t last_count;  // of the last pick
    // The number of times the validator ran, counted inside the lambda.
    int validator_calls;
};

}  // namespace

TEST(SetupSession, TransitionTable) {
    using S = Step;
    // The cases are read as end states. In "rejected, the same names again", only Disk.2 is picked
    // after the refusal, so the last count is 1. The set is still ready because the other two
    // copies remain, and the second validation uses the second verdict. An accepting validator
    // leaves "Disk set accepted." as the message, while having no validator at all accepts with an
    // empty message and no call.
    const std::vector<TransitionCase> cases = {
        {"all rows provided", true, {}, {{S::pick, {"1", "2", "3"}}}, SessionStatus::ready, "", "", 3, 0},
        {"some rows provided",
         true,
         {},
         {{S::pick, {"1", "2"}}},
         SessionStatus::collecting,
         "Still needed: Disk.3",
         "Still needed: Disk.3",
         2,
         0},
        {"no row provided",
         true,
         {},
         {{S::pick, {"stray"}}},
         SessionStatus::collecting,
         "the selection contains a file that is not part of the set: other.bin",
         "the selection contains a file that is not part of the set: other.bin",
         0,
         0},
        {"one archive after loose files",
         true,
         {},
         {{S::pick, {"1"}}, {S::pick, {"zip"}}},
         SessionStatus::ready,
         "",
         "",
         1,
         0},
        {"one archive that does not copy keeps what was staged, and says why",
         true,
         {},
         {{S::pick, {"1", "2"}}, {S::pick, {"folder.zip"}}},
         SessionStatus::collecting,
         "the selected file could not be read: folder.zip",
         "the selected file could not be read: folder.zip",
         0,
         0},
        {"ready without validator",
         false,
         {},
         {{S::pick, {"1", "2", "3"}}, {S::validate}},
         SessionStatus::accepted,
         "",
         "",
         3,
         0},
        {"ready, validator accepts",
         true,
         {""},
         {{S::pick, {"1", "2", "3"}}, {S::validate}},
         SessionStatus::accepted,
         "Disk set accepted.",
         "",
         3,
         1},
        {"ready, validator refuses",
         true,
         {"Disk.2 has the wrong size"},
         {{S::pick, {"1", "2", "3"}}, {S::validate}},
         SessionStatus::rejected,
         "Disk.2 has the wrong size",
         "",
         3,
         1},
        {"rejected, the same names again: copied over, ready and validated again",
         true,
         {"first refusal", "second refusal"},
         {{S::pick, {"1", "2", "3"}}, {S::validate}, {S::pick, {"2"}}, {S::validate}},
         SessionStatus::rejected,
         "second refusal",
         "",
         1,
         2},
        {"rejected, the same names picked, not yet validated",
         true,
         {"refused"},
         {{S::pick, {"1", "2", "3"}}, {S::validate}, {S::pick, {"2"}}},
         SessionStatus::ready,
         "",
         "",
         1,
         1},
        {"rejected, a pick that copies nothing leaves the refusal",
         true,
         {"Disk.2 has the wrong size"},
         {{S::pick, {"1", "2", "3"}}, {S::validate}, {S::pick, {"stray"}}, {S::validate}},
         SessionStatus::rejected,
         "the selection contains a file that is not part of the set: other.bin",
         "the selection contains a file that is not part of the set: other.bin",
         0,
         1},
        {"rejected archive replaced by loose files",
         true,
         {"The archive is empty", ""},
         {{S::pick, {"zip"}}, {S::validate}, {S::pick, {"1", "2", "3"}}, {S::validate}},
         SessionStatus::accepted,
         "Disk set accepted.",
         "",
         3,
         2},
        {"accepted stays accepted on loose picks",
         true,
         {""},
         {{S::pick, {"1", "2", "3"}}, {S::validate}, {S::pick, {"1"}}},
         SessionStatus::accepted,
         "",
         "",
         1,
         1},
        {"reset from accepted",
         true,
         {""},
         {{S::pick, {"1", "2", "3"}}, {S::validate}, {S::reset}},
         SessionStatus::collecting,
         "",
         "",
         3,
         1},
        {"rejected archive replaced by another archive",
         true,
         {"refused", ""},
         {{S::pick, {"zip"}}, {S::validate}, {S::pick, {"zip"}}, {S::validate}},
         SessionStatus::accepted,
         "Disk set accepted.",
         "",
         1,
         2},
    };
    for (const TransitionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets fresh picks and a fresh session, so no scenario sees files staged by
        // another.
        Picks picks;
        // A directory whose name ends in .zip: it looks like an archive but cannot be copied.
        fs::create_directories(picks.folder.path("picked/folder.zip"));
        int calls = 0;
        setup_ui::Validator validator;
        if (c.with_validator) {
            // Verdicts are returned in turn, and once they run out a fixed refusal is returned. An
            // unscripted extra run therefore shows up in the message as well as in the call count.
            validator = [&](const std::vector<StagedFile>&) {
                const std::size_t turn = static_cast<std::size_t>(calls++);
                return turn < c.verdicts.size() ? c.verdicts[turn] : std::string("no verdict scripted");
            };
        }
        // With with_validator false the Validator stays empty. The "ready without validator" case
        // expects acceptance without a call or a message.
        Session session(disk_config(), SessionOptions{picks.root()}, validator);
        // Sentinels that only a pick step overwrites. The expected empty error shows that a clean
        // pick clears the error text.
        std::string error = "untouched";
        std::size_t count = 99;
        for (const Step& step : c.steps) {
            if (step.kind == Step::validate) {
                session.validate_if_ready();
            } else if (step.kind == Step::reset) {
                session.reset();
            } else {
                std::vector<fs::path> paths;
                for (const std::string& p : step.picks) {
                    if (p == "zip") {
                        paths.push_back(picks.archive());
                    } else if (p == "stray") {
                        paths.push_back(picks.stray());
                    } else if (p == "folder.zip") {
                        paths.push_back(picks.folder.path("picked/folder.zip"));
                    } else {
                        // Any other token is a disk number, "1" to "3".
                        paths.push_back(picks.disk(std::stoi(p)));
                    }
                }
                count = session.add_selected(paths, error);
            }
        }
        EXPECT_EQ(session.status(), c.status);
        EXPECT_EQ(session.message(), c.message);
        EXPECT_EQ(error, c.last_error);
        EXPECT_EQ(count, c.last_count);
        EXPECT_EQ(calls, c.validator_calls);
    }
}

// The second SessionOptions field is the byte limit, 4096 here. A file of exactly 4096 bytes is
// staged and 4097 is refused; a 0-byte file still counts as provided, with size 0.
TEST(SetupSession, MaxFileBytesBoundary) {
    struct Case {
        std::uint64_t size;
        std::size_t count;
        const char* error;
    };
    const Case cases[] = {
        {4096, 1, "Still needed: Disk.2, Disk.3"},
        {4097, 0, "the selected file is larger than this setup accepts: Disk.1"},
        {0, 1, "Still needed: Disk.2, Disk.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ScratchFolder folder;
        const fs::path picked = folder.file("Disk.1", c.size);
        Session session(disk_config(), SessionOptions{folder.path("staging"), 4096}, {});
        std::string error;
        EXPECT_EQ(session.add_selected({picked}, error), c.count);
        EXPECT_EQ(error, c.error);
        // Row 0 is Disk.1. provided and size_bytes are set only when the file was staged.
        EXPECT_EQ(session.entries()[0].provided, c.count == 1);
        EXPECT_EQ(session.entries()[0].size_bytes, c.count == 1 ? c.size : 0);
    }
}

// Any name ending in lowercase ".zip" with something before it counts as an archive, while
// "set.ZIP" and a bare ".zip" count as unknown files. An archive picked together with a disk is
// refused while the disk is still staged, giving count 1. With accept_archive false, a zip is just
// a stray file.
TEST(SetupSession, ArchiveNamesTable) {
    struct Case {
        std::vector<std::string> names;
        bool accept_archive;
        std::size_t count;
        SessionStatus status;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"set.zip"}, true, 1, SessionStatus::ready, ""},
        {{"x.zip"}, true, 1, SessionStatus::ready, ""},
        {{"set.ZIP"},
         true,
         0,
         SessionStatus::collecting,
         "the selection contains a file that is not part of the set: set.ZIP"},
        {{".zip"},
         true,
         0,
         SessionStatus::collecting,
         "the selection contains a file that is not part of the set: .zip"},
        {{"set.zip", "Disk.1"},
         true,
         1,
         SessionStatus::collecting,
         "the selection contains a file that is not part of the set: set.zip"},
        {{"set.zip"},
         false,
         0,
         SessionStatus::collecting,
         "the selection contains a file that is not part of the set: set.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names[0] + (c.accept_archive ? " accepted" : " not accepted"));
        ScratchFolder folder;
        std::vector<fs::path> paths;
        for (const std::string& name : c.names) paths.push_back(folder.file("picked/" + name, 64));
        std::vector<StagedFile> seen;
        Session session(disk_config(c.accept_archive), SessionOptions{folder.path("staging")},
                        [&](const std::vector<StagedFile>& staged) {
                            seen = staged;
                            return std::string();
                        });
        std::string error;
        EXPECT_EQ(session.add_selected(paths, error), c.count);
        EXPECT_EQ(session.status(), c.status);
        EXPECT_EQ(error, c.error);
        // Only the cases that reach ready go on to validate and inspect the staged archive.
        if (c.status != SessionStatus::ready) continue;
        // The archive: staged under a fresh random name; no row counts as provided.
        session.validate_if_ready();
        ASSERT_EQ(seen.size(), 1u);
        const StagedFile& staged = seen[0];
        EXPECT_TRUE(staged.archive);
        EXPECT_EQ(staged.id, "archive");
        EXPECT_EQ(staged.name, c.names[0]);
        EXPECT_EQ(staged.label, c.names[0]);
        EXPECT_EQ(staged.size_bytes, 64u);
        const std::string file = staged.path.filename().string();
        // The staged name is "archive-", then 8 random characters, then ".zip", 20 characters in
        // all. The picked name, kept in name and label, does not decide where the copy is stored.
        ASSERT_EQ(file.size(), std::string("archive-12345678.zip").size());
        EXPECT_EQ(file.substr(0, 8), "archive-");
        EXPECT_TRUE(random_part_ok(file.substr(8, 8))) << file;
        EXPECT_EQ(file.substr(16), ".zip");
        // The archive copy sits directly in the session's own folder.
        EXPECT_EQ(staged.path.parent_path().string(), session.staging_directory());
        EXPECT_EQ(read_all(staged.path), read_all(paths[0]));
        for (const setup_ui::FileEntry& entry : session.entries()) EXPECT_FALSE(entry.provided);
    }
}

TEST(SetupSession, PickProblemsTable) {
    struct Case {
        const char* what;
        std::vector<std::string> names;  // files under picked/; "dir:" marks a folder
        std::size_t count;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"wrong case", {"disk.1"}, 0, "the selection contains a file that is not part of the set: disk.1"},
        {"a folder", {"dir:Disk.1"}, 0, "the selected file could not be read: Disk.1"},
        {"a FIFO", {"fifo:Disk.2"}, 0, "the selected file could not be read: Disk.2"},
        {"first problem only, good files still staged",
         {"a.txt", "Disk.1", "b.txt", "dir:Disk.2"},
         1,
         "the selection contains a file that is not part of the set: a.txt"},
        {"a name ending in a separator",
         {"dir:Disk.3/"},
         0,
         "the selection contains a file that is not part of the set: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        std::vector<fs::path> paths;
        // The name is taken by value so its "dir:" or "fifo:" prefix can be stripped.
        for (std::string name : c.names) {
            if (name.starts_with("dir:")) {
                name = name.substr(4);
                fs::create_directories(folder.path("picked/" + name));
                // String concatenation keeps the trailing separator of "Disk.3/". The picked
                // path's filename is then empty, which is why the expected error ends right after
                // the colon.
                paths.push_back(folder.path("picked/").string() + name);
            } else if (name.starts_with("fifo:")) {
                name = name.substr(5);
                fs::create_directories(folder.path("picked"));
                // mkfifo makes a named pipe; the expected error shows it is refused as unreadable.
                ASSERT_EQ(::mkfifo(folder.path("picked/" + name).c_str(), 0600), 0);
                paths.push_back(folder.path("picked/" + name));
            } else {
                paths.push_back(folder.file("picked/" + name, 10));
            }
        }
        Session session(disk_config(), SessionOptions{folder.path("staging")}, {});
        std::string error;
        EXPECT_EQ(session.add_selected(paths, error), c.count);
        EXPECT_EQ(error, c.error);
        // The status line shows the same text as the pick error, and every case stays collecting.
        EXPECT_EQ(session.message(), c.error) << "the status line shows the problem";
        EXPECT_EQ(session.status(), SessionStatus::collecting);
    }
}

// An empty selection replaces the old error text and creates nothing on disk, not even the staging
// root.
TEST(SetupSession, EmptySelectionMakesNoFolder) {
    ScratchFolder folder;
    Session session(disk_config(), SessionOptions{folder.path("staging")}, {});
    std::string error = "old text";
    EXPECT_EQ(session.add_selected({}, error), 0u);
    EXPECT_EQ(error, "no files were selected");
    EXPECT_EQ(session.staging_directory(), "");
    EXPECT_FALSE(fs::exists(folder.path("staging")));
}

// Disks are picked in the order 2, 1, 3, and the validator refuses every time, so the later pick
// happens in the rejected state.
TEST(SetupSession, StagesCopiesAndANewerPickReplacesARowsCopy) {
    Picks picks;
    std::vector<StagedFile> seen;
    Session session(disk_config(), SessionOptions{picks.root()}, [&](const std::vector<StagedFile>& staged) {
        seen = staged;
        return std::string("refused");
    });
    std::string error;
    ASSERT_EQ(session.add_selected({picks.disk(2), picks.disk(1), picks.disk(3)}, error), 3u);
    const fs::path folder = session.staging_directory();
    EXPECT_EQ(folder.parent_path(), picks.root());
    // The session folder sits under the root and is named "setup-" plus 8 random characters.
    EXPECT_EQ(folder.filename().string().substr(0, 6), "setup-");
    EXPECT_TRUE(random_part_ok(folder.filename().string().substr(6)));
    // Only the three copies: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);

    session.validate_if_ready();
    ASSERT_EQ(seen.size(), 3u);
    // seen[0] is disk2 because the staged list follows the order of the picks, not the row order.
    EXPECT_EQ(seen[0].id, "disk2");
    EXPECT_EQ(seen[0].name, "Disk.2");
    EXPECT_EQ(seen[0].label, "Original disk 2");
    EXPECT_EQ(seen[0].path, folder / "Disk.2");
    EXPECT_EQ(seen[0].size_bytes, 100u);
    EXPECT_FALSE(seen[0].archive);
    // The staged copy of Disk.2 must match the picked file byte for byte.
    EXPECT_EQ(read_all(seen[0].path), read_all(picks.disk(2)));

    // A replacement Disk.2 picked after the refusal ("Choose different files") takes the row's place.
    const fs::path other = picks.folder.file("elsewhere/Disk.2", 50, 'q');
    // The replacement is 50 bytes with seed 'q'. It clears the error and makes the set ready
    // again.
    EXPECT_EQ(session.add_selected({other}, error), 1u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(session.status(), SessionStatus::ready);
    EXPECT_EQ(read_all(folder / "Disk.2"), read_all(other));
    // entries() follows config order, so index 1 is the Disk.2 row, now with the new size.
    EXPECT_EQ(session.entries()[1].size_bytes, 50u);
    // The folder still holds three files, because the new copy took the old one's name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
    session.validate_if_ready();
    ASSERT_EQ(seen.size(), 3u);
    // The replaced row's copy now comes last in the staged list, after Disk.1 and Disk.3.
    EXPECT_EQ(seen[2].name, "Disk.2");
    EXPECT_EQ(seen[2].size_bytes, 50u);
}

// The rows a refusal names show it; a new pick of such a row, or any copy, starts over, and a pick that copies
// nothing keeps the refusal on the rows.
TEST(SetupSession, RowsNamedByARefusalAreMarkedRejected) {
    Picks picks;
    // Verdicts are used in turn; the third is empty and accepts.
    std::vector<std::string> verdicts = {"Disk.2 has the wrong size", "Disk.1 and Disk.3 do not belong together", ""};
    std::size_t turn = 0;
    Session session(disk_config(), SessionOptions{picks.root()},
                    [&](const std::vector<StagedFile>&) { return verdicts[turn++]; });
    // Builds one character per row in config order, x for a row marked rejected and - otherwise.
    const auto rejected = [&session] {
        std::string marks;
        for (const setup_ui::FileEntry& e : session.entries()) marks += e.rejected ? 'x' : '-';
        return marks;
    };
    std::string error;
    session.add_selected({picks.disk(1), picks.disk(2), picks.disk(3)}, error);
    EXPECT_EQ(rejected(), "---");
    session.validate_if_ready();
    // Only the row whose file name appears in the refusal, Disk.2, is marked.
    EXPECT_EQ(rejected(), "-x-");
    // The stray pick copies nothing, so the marks and the rejected status stay.
    session.add_selected({picks.stray()}, error);
    EXPECT_EQ(rejected(), "-x-");
    EXPECT_EQ(session.status(), SessionStatus::rejected);
    session.add_selected({picks.disk(2)}, error);
    // Picking Disk.2 again clears every mark, not only Disk.2's.
    EXPECT_EQ(rejected(), "---");
    session.validate_if_ready();
    // The second verdict names Disk.1 and Disk.3.
    EXPECT_EQ(rejected(), "x-x");
    session.add_selected({picks.disk(3)}, error);
    session.validate_if_ready();
    // Picking Disk.3 again clears the marks, and the empty third verdict accepts with no row
    // marked.
    EXPECT_EQ(session.status(), SessionStatus::accepted);
    EXPECT_EQ(rejected(), "---");
}

// One archive that cannot be staged leaves the loose files and their copies alone; one that is staged
// replaces them, copies included.
TEST(SetupSession, AnArchiveReplacesWhatWasStagedOnlyOnceItIsCopied) {
    ScratchFolder folder;
    const fs::path disk = folder.file("picked/Disk.1", 10);
    // big.zip is one byte over the 4096 limit.
    const fs::path big = folder.file("picked/big.zip", 4097);
    const fs::path small = folder.file("picked/small.zip", 10);
    Session session(disk_config(), SessionOptions{folder.path("staging"), 4096}, {});
    std::string error;
    ASSERT_EQ(session.add_selected({disk}, error), 1u);
    // The refused archive leaves the Disk.1 row provided and its copy in place; the status line
    // repeats the error.
    EXPECT_EQ(session.add_selected({big}, error), 0u);
    EXPECT_EQ(error, "the selected file is larger than this setup accepts: big.zip");
    EXPECT_EQ(session.message(), error);
    EXPECT_TRUE(session.entries()[0].provided);
    const fs::path staging = session.staging_directory();
    EXPECT_TRUE(fs::exists(staging / "Disk.1"));
    // The small archive is staged, clears the Disk.1 row and removes its copy, so only the
    // archive's copy remains in the same folder.
    EXPECT_EQ(session.add_selected({small}, error), 1u);
    EXPECT_EQ(session.status(), SessionStatus::ready);
    EXPECT_FALSE(session.entries()[0].provided);
    EXPECT_FALSE(fs::exists(staging / "Disk.1"));
    EXPECT_EQ(std::distance(fs::directory_iterator(staging), fs::directory_iterator()), 1);
}

// After one acceptance, further validate_if_ready calls do not run the validator again.
TEST(SetupSession, OneValidatorRunPerReadySet) {
    Picks picks;
    int calls = 0;
    Session session(disk_config(), SessionOptions{picks.root()}, [&](const std::vector<StagedFile>&) {
        ++calls;
        return std::string();
    });
    session.validate_if_ready();  // collecting: nothing to validate
    EXPECT_EQ(calls, 0);
    std::string error;
    session.add_selected({picks.disk(1), picks.disk(2), picks.disk(3)}, error);
    session.validate_if_ready();
    session.validate_if_ready();
    session.validate_if_ready();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(session.status(), SessionStatus::accepted);
}

// A copy cut short (here by a file size limit below the picked file's size) stages nothing and leaves no part
// of the file in the session folder. Run in a child, whose limit the test process does not share.
TEST(SetupSession, CopyCutShortLeavesNothing) {
    ScratchFolder folder;
    // The 100000-byte pick is far above the child's 4096-byte file size limit.
    const fs::path picked = folder.file("Disk.1", 100000);
    const fs::path root = folder.path("staging");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        // Exit code 10 means the limit could not be set; it cannot be confused with a combination
        // of the bit flags.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
        // Each failed check sets its own bit, so several can show at once; 12, for example, means
        // row provided and folder not empty.
        int code = 0;
        {
            // The Session lives in an inner block so its destructor runs before _exit, which runs
            // no destructors.
            Session session(disk_config(), SessionOptions{root}, {});
            std::string error;
            if (session.add_selected({picked}, error) != 0) code |= 1;
            // The error must carry the copy-failure prefix followed by some reason text.
            if (!error.starts_with("the selected file could not be copied: ") ||
                error.size() == std::string("the selected file could not be copied: ").size()) {
                code |= 2;
            }
            if (session.entries()[0].provided) code |= 4;
            // The session folder was made but must hold nothing from the partial copy.
            if (!fs::is_empty(session.staging_directory())) code |= 8;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal fails here instead of having its status read as an exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 counted, 2 error text, 4 row provided, 8 folder not empty";
}

TEST(SetupSession, SetupAreaThatCannotBeMade) {
    ScratchFolder folder;
    // A plain file at the root's path makes creating the setup area fail. The error carries a
    // reason after its prefix, the status line shows it, and no session folder is recorded.
    folder.file("staging", 1);  // a file where the staging root should be
    const fs::path picked = folder.file("Disk.1", 10);
    Session session(disk_config(), SessionOptions{folder.path("staging")}, {});
    std::string error;
    EXPECT_EQ(session.add_selected({picked}, error), 0u);
    EXPECT_TRUE(error.starts_with("The setup area could not be created: ")) << error;
    EXPECT_GT(error.size(), std::string("The setup area could not be created: ").size());
    EXPECT_EQ(session.message(), error);
    EXPECT_EQ(session.staging_directory(), "");
}

TEST(SetupSession, CleanupAndStaleSweep) {
    ScratchFolder folder;
    const fs::path root = folder.path("staging");
    fs::path made;
    {
        Session session(disk_config(), SessionOptions{root}, {});
        std::string error;
        session.add_selected({folder.file("Disk.1", 10)}, error);
        made = session.staging_directory();
        EXPECT_TRUE(fs::is_directory(made));
    }
    // Destroying the session removes the folder it made.
    EXPECT_FALSE(fs::exists(made));  // gone with the session

    struct Entry {
        const char* name;
        bool folder;
        bool removed;
    };
    // Only names starting with exactly "setup-" are swept, whether folders with contents or plain
    // files. "setups", "setup", "Setup-abc" (different case) and "xsetup-a" stay.
    const Entry entries[] = {
        {"setup-abc", true, true}, {"setup-", true, true}, {"setup-file", false, true}, {"setups", true, false},
        {"setup", true, false},    {"other", true, false}, {"Setup-abc", true, false},  {"xsetup-a", false, false},
    };
    for (const Entry& e : entries) {
        if (e.folder) {
            // Folders get a nested file, so their removal has to be recursive.
            fs::create_directories(root / e.name / "inner");
            folder.file(std::string("staging/") + e.name + "/inner/file", 5);
        } else {
            folder.file(std::string("staging/") + e.name, 5);
        }
    }
    Session::discard_stale_staging(root);
    for (const Entry& e : entries) EXPECT_EQ(!fs::exists(root / e.name), e.removed) << e.name;
    Session::discard_stale_staging(folder.path("missing"));  // a root that cannot be listed is left alone
    // The sweep does not create a root that is missing.
    EXPECT_FALSE(fs::exists(folder.path("missing")));
}

TEST(SetupSession, ResetRemovesTheFolderAndRows) {
    Picks picks;
    Session session(disk_config(), SessionOptions{picks.root()}, {});
    std::string error;
    session.add_selected({picks.disk(1), picks.disk(2), picks.disk(3)}, error);
    // Progress is set to a nonzero value so the reset can be seen clearing it.
    session.set_progress(0.5);
    const fs::path made = session.staging_directory();
    session.reset();
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(session.staging_directory(), "");
    EXPECT_EQ(session.progress(), 0.0);
    for (const setup_ui::FileEntry& entry : session.entries()) {
        EXPECT_FALSE(entry.provided);
        EXPECT_EQ(entry.size_bytes, 0u);
    }
    // The next pick makes a new folder.
    session.add_selected({picks.disk(1)}, error);
    EXPECT_NE(session.staging_directory(), "");
    // After a reset the next pick makes a folder with a new name.
    EXPECT_NE(session.staging_directory(), made.string());
}

TEST(SetupSession, ProgressIsClamped) {
    ScratchFolder folder;
    // A Config with no rows and the scratch folder as root is enough, since only progress is used.
    Session session(Config{}, SessionOptions{folder.path()}, {});
    // Values above 1 are stored as 1, values below 0 as 0, and NaN as 0. In-range values are
    // stored exactly, so exact comparison holds.
    const std::pair<double, double> cases[] = {{1.5, 1.0}, {-2.0, 0.0}, {0.25, 0.25}, {std::nan(""), 0.0}};
    for (const auto& [given, stored] : cases) {
        session.set_progress(given);
        EXPECT_EQ(session.progress(), stored) << given;
    }
}

// A staging root that is a symbolic link is never followed: neither the copies nor the sweep of stale session
// folders reach the folder it points at.
TEST(SetupSession, StagingRootThatIsALinkIsRefusedAndNotSwept) {
    ScratchFolder folder;
    fs::create_directories(folder.path("outside/setup-victim"));
    folder.file("outside/setup-victim/keep", 5);
    // staging is a link to outside, which holds a setup- folder that a sweep following the link
    // would delete.
    fs::create_symlink(folder.path("outside"), folder.path("staging"));
    Session::discard_stale_staging(folder.path("staging"));
    EXPECT_TRUE(fs::exists(folder.path("outside/setup-victim/keep")));

    Session session(disk_config(), SessionOptions{folder.path("staging")}, {});
    std::string error;
    EXPECT_EQ(session.add_selected({folder.file("Disk.1", 10)}, error), 0u);
    EXPECT_EQ(error, "The setup area could not be created: " + folder.path("staging").string() + " is a symbolic link");
    // outside still holds only setup-victim, so no session folder was made through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path("outside")), fs::directory_iterator()), 1);
}

// Picks that are not plain files are refused at once: a FIFO is never waited on.
TEST(SetupSession, PicksThatAreNotPlainFilesAreRefusedWithoutWaiting) {
    ScratchFolder folder;
    ASSERT_EQ(::mkfifo(folder.path("Disk.1").c_str(), 0600), 0);
    fs::create_directories(folder.path("real"));
    // real/Disk.2 is a link to a path that does not exist. The error names only Disk.1, the first
    // problem in pick order.
    fs::create_symlink(folder.path("gone"), folder.path("real/Disk.2"));
    Session session(disk_config(), SessionOptions{folder.path("staging")}, {});
    std::string error;
    ::alarm(20);  // a wait on the FIFO ends the test program instead of hanging the run
    EXPECT_EQ(session.add_selected({folder.path("Disk.1"), folder.path("real/Disk.2")}, error), 0u);
    ::alarm(0);
    EXPECT_EQ(error, "the selected file could not be read: Disk.1");
    // The FIFO is left where it was.
    EXPECT_TRUE(fs::is_fifo(folder.path("Disk.1")));
}

// Which status lines tell of a failure (the view draws those in red): a failed pick, a refusal and a creator's
// failure line do; the rows still needed, an acceptance and a creator's plain line do not. A line stops counting as
// a failure as soon as another takes its place.
TEST(SetupSession, FailedTellsWhichStatusLinesAreFailures) {
    Picks picks;
    Session session(disk_config(), SessionOptions{picks.root()},
                    [](const std::vector<StagedFile>&) { return std::string("Disk.2 has the wrong size"); });
    std::string error;
    EXPECT_FALSE(session.failed());
    session.add_selected({picks.stray()}, error);
    EXPECT_EQ(session.message(), "the selection contains a file that is not part of the set: other.bin");
    EXPECT_TRUE(session.failed());
    session.add_selected({picks.disk(1)}, error);
    EXPECT_EQ(session.message(), "Still needed: Disk.2, Disk.3");
    EXPECT_FALSE(session.failed());
    // The second argument marks the line as a failure; without it, the line counts as plain.
    session.set_message("No file chooser is available", true);
    EXPECT_TRUE(session.failed());
    session.set_message("a plain line");
    EXPECT_FALSE(session.failed());
    session.add_selected({picks.disk(2), picks.disk(3)}, error);
    // A ready set shows no failure line.
    EXPECT_FALSE(session.failed());  // ready
    session.validate_if_ready();
    EXPECT_EQ(session.status(), SessionStatus::rejected);
    // The validator's refusal counts as a failure.
    EXPECT_TRUE(session.failed());
}
