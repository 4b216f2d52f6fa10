// Player files read and written whole, against the targets a hostile or unlucky player leaves at the path.
#include "kestov/player_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = kestov::player_file;

constexpr uid_t kNobody = 65534;

std::string text_of(const fs::path& path) { return TempFolder::read(path); }

void put(const fs::path& path, const std::string& text) {
    TempFolder::write(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::size_t temporaries_in(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        n += pf::is_temporary_name(entry.path().filename().native());
    return n;
}

// Runs body in a child process, as nobody when asked (after handing it the folder), and returns its exit status
// (0 for a passing body) or 100 + the signal that ended it.
int in_child(const fs::path& folder, bool as_nobody, const std::function<bool()>& body) {
    if (as_nobody && ::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            (void)::lchown(entry.path().c_str(), kNobody, kNobody);
        }
        (void)::chown(folder.c_str(), kNobody, kNobody);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as_nobody && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(90);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(PlayerFile, ReadTellsAbsentLoadedAndNotLoadedApart) {
    TempFolder dir;
    put(dir.path("small"), "0123456789");
    put(dir.path("empty"), "");
    put(dir.path("large"), std::string(11, 'x'));
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path("folder"));
    fs::create_symlink(dir.path("small"), dir.path("link"));
    fs::create_symlink(dir.path("gone"), dir.path("dangling"));
    fs::create_symlink("/dev/zero", dir.path("device"));
    struct Case {
        const char* name;
        pf::ReadStatus status;
        const char* bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", pf::ReadStatus::absent, "", ""},
        {"no-folder/file", pf::ReadStatus::absent, "", ""},
        {"small", pf::ReadStatus::loaded, "0123456789", ""},
        {"empty", pf::ReadStatus::loaded, "", ""},
        {"link", pf::ReadStatus::loaded, "0123456789", ""},
        {"large", pf::ReadStatus::not_loaded, "", "larger than 10 bytes"},
        {"fifo", pf::ReadStatus::not_loaded, "", "not a regular file"},
        {"folder", pf::ReadStatus::not_loaded, "", "not a regular file"},
        {"device", pf::ReadStatus::not_loaded, "", "not a regular file"},
        {"dangling", pf::ReadStatus::not_loaded, "", "dangling symbolic link"},
        {"small/below", pf::ReadStatus::absent, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pf::ReadResult r = pf::read(dir.path(c.name), 10);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.too_large, std::string_view(c.reason).starts_with("larger than"));
    }
}

TEST(PlayerFile, AFifoWithAWriterIsStillNotRead) {
    TempFolder dir;
    ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
    const int reader = ::open(dir.path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(dir.path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "abc", 3), 3);
    EXPECT_EQ(pf::read(dir.path("fifo"), 100).status, pf::ReadStatus::not_loaded);
    char left[4] = {};
    EXPECT_EQ(::read(reader, left, 3), 3) << "the pipe's bytes stay for its reader";
    ::close(writer);
    ::close(reader);
}

TEST(PlayerFile, UnreadableFileIsNotLoadedWithTheReason) {
    TempFolder dir;
    put(dir.path("secret"), "x");
    ::chmod(dir.path("secret").c_str(), 0);
    const int status = in_child(dir.path(), true, [&] {
        const pf::ReadResult r = pf::read(dir.path("secret"), 10);
        return r.status == pf::ReadStatus::not_loaded && r.reason == "cannot open: Permission denied";
    });
    EXPECT_EQ(status, 0);
}

TEST(PlayerFile, WriteCreatesReplacesAndKeepsTheOldMode) {
    TempFolder dir;
    const mode_t mask = ::umask(027);
    std::string error = "stale";
    ASSERT_TRUE(pf::write(dir.path("new"), "made", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(text_of(dir.path("new")), "made");
    EXPECT_EQ(fs::status(dir.path("new")).permissions(), fs::perms(0640));

    put(dir.path("old"), "old old old");
    ::chmod(dir.path("old").c_str(), 0604);
    ASSERT_TRUE(pf::write(dir.path("old"), {{"ab", 2}, {"", 0}, {"cd", 2}}, error)) << error;
    ::umask(mask);
    EXPECT_EQ(text_of(dir.path("old")), "abcd");
    EXPECT_EQ(fs::status(dir.path("old")).permissions(), fs::perms(0604));
    EXPECT_EQ(temporaries_in(dir.path()), 0u);
}

TEST(PlayerFile, ALinkIsWrittenThroughAndStaysALink) {
    TempFolder dir;
    fs::create_directory(dir.path("real"));
    put(dir.path("real/file"), "old");
    fs::create_symlink("real/file", dir.path("link"));
    std::string error;
    ASSERT_TRUE(pf::write(dir.path("link"), "new", error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir.path("link")));
    EXPECT_EQ(text_of(dir.path("real/file")), "new");
    EXPECT_EQ(temporaries_in(dir.path("real")), 0u);
}

// Every hostile target: what the write says, what the target holds afterwards, and that nothing is left beside it.
TEST(PlayerFile, HostileTargetsKeepTheOldContentAndSayWhy) {
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> prepare;
        const char* path;  // under the folder
        pf::Target target;
        bool as_nobody;
        bool written;
        const char* error;
        std::function<void(const TempFolder&)> check;
    };
    const auto old_file = [](const char* name) {
        return [name](const TempFolder& d) { EXPECT_EQ(text_of(d.path(name)), "old"); };
    };
    // A node of the given type at name, and the check that it is still there as that type.
    const auto node = [](const char* name, mode_t type_and_mode, dev_t number) {
        return [=](const TempFolder& d) { ASSERT_EQ(::mknod(d.path(name).c_str(), type_and_mode, number), 0); };
    };
    const auto is_node = [](const char* name, mode_t type) {
        return [=](const TempFolder& d) {
            struct stat info {};
            ASSERT_EQ(::lstat(d.path(name).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & S_IFMT, type);
        };
    };
    const auto null_device = node("dev", S_IFCHR | 0666, ::makedev(1, 3));
    const auto is_device = is_node("dev", S_IFCHR);
    // A block device number no driver holds: a wrong open fails rather than writing anywhere.
    const auto block_device = node("blk", S_IFBLK | 0600, ::makedev(240, 0));
    const auto is_block_device = is_node("blk", S_IFBLK);
    const char* const block_refused = "a block device: dumps go in place only into character devices and FIFOs";
    const Case cases[] = {
        {"block device node, dump in place", block_device, "blk", pf::Target::device_in_place, false, false,
         block_refused, is_block_device},
        {"block device node", block_device, "blk", pf::Target::regular_only, false, false, "not a regular file",
         is_block_device},
        {"link to a block device, dump in place",
         [&](const TempFolder& d) {
             block_device(d);
             fs::create_symlink(d.path("blk"), d.path("link"));
         },
         "link", pf::Target::device_in_place, false, false, block_refused,
         [&](const TempFolder& d) {
             is_block_device(d);
             EXPECT_TRUE(fs::is_symlink(d.path("link")));
         }},
        {"link to a character device, dump in place",
         [](const TempFolder& d) { fs::create_symlink("/dev/null", d.path("link")); }, "link",
         pf::Target::device_in_place, false, true, "",
         [](const TempFolder& d) { EXPECT_EQ(fs::read_symlink(d.path("link")), "/dev/null"); }},
        {"socket, dump in place", node("sock", S_IFSOCK | 0600, 0), "sock", pf::Target::device_in_place, false, false,
         "not a regular file", is_node("sock", S_IFSOCK)},
        {"missing folder", [](const TempFolder&) {}, "none/file", pf::Target::regular_only, false, false,
         "creating the temporary file failed: No such file or directory",
         [](const TempFolder& d) { EXPECT_FALSE(fs::exists(d.path("none"))); }},
        {"device node", null_device, "dev", pf::Target::regular_only, false, false, "not a regular file", is_device},
        {"device node, dump in place", null_device, "dev", pf::Target::device_in_place, false, true, "", is_device},
        {"fifo", [](const TempFolder& d) { ::mkfifo(d.path("fifo").c_str(), 0600); }, "fifo", pf::Target::regular_only,
         false, false, "not a regular file", [](const TempFolder& d) { EXPECT_TRUE(fs::is_fifo(d.path("fifo"))); }},
        {"fifo without a reader, dump in place", [](const TempFolder& d) { ::mkfifo(d.path("fifo").c_str(), 0600); },
         "fifo", pf::Target::device_in_place, false, false, "opening in place failed: No such device or address",
         [](const TempFolder& d) { EXPECT_TRUE(fs::is_fifo(d.path("fifo"))); }},
        {"link to a device", [](const TempFolder& d) { fs::create_symlink("/dev/null", d.path("link")); }, "link",
         pf::Target::regular_only, false, false, "not a regular file",
         [](const TempFolder& d) { EXPECT_EQ(fs::read_symlink(d.path("link")), "/dev/null"); }},
        {"dangling link", [](const TempFolder& d) { fs::create_symlink(d.path("gone"), d.path("link")); }, "link",
         pf::Target::regular_only, false, false, "dangling symbolic link",
         [](const TempFolder& d) { EXPECT_FALSE(fs::exists(d.path("gone"))); }},
        {"folder", [](const TempFolder& d) { fs::create_directory(d.path("sub")); }, "sub", pf::Target::device_in_place,
         false, false, "a folder stands there",
         [](const TempFolder& d) { EXPECT_TRUE(fs::is_directory(d.path("sub"))); }},
        {"read-only file",
         [](const TempFolder& d) {
             put(d.path("file"), "old");
             ::chmod(d.path("file").c_str(), 0444);
         },
         "file", pf::Target::regular_only, true, false, "not writable: Permission denied", old_file("file")},
        {"read-only file, as root",
         [](const TempFolder& d) {
             put(d.path("file"), "old");
             ::chmod(d.path("file").c_str(), 0444);
         },
         "file", pf::Target::regular_only, false, true, "",
         [](const TempFolder& d) {
             EXPECT_EQ(text_of(d.path("file")), "new");
             EXPECT_EQ(fs::status(d.path("file")).permissions(), fs::perms(0444));
         }},
        {"read-only folder",
         [](const TempFolder& d) {
             fs::create_directory(d.path("ro"));
             put(d.path("ro/file"), "old");
             ::chmod(d.path("ro").c_str(), 0555);
         },
         "ro/file", pf::Target::regular_only, true, false, "creating the temporary file failed: Permission denied",
         old_file("ro/file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        c.prepare(dir);
        const fs::path path = dir.path(c.path);
        if (c.as_nobody) {
            const int status = in_child(dir.path(), true, [&] {
                std::string error;
                const bool written = pf::write(path, "new", error);
                return written == c.written && error == c.error;
            });
            EXPECT_EQ(status, 0);
        } else {
            std::string error;
            EXPECT_EQ(pf::write(path, "new", error, c.target), c.written);
            EXPECT_EQ(error, c.error);
        }
        c.check(dir);
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            EXPECT_FALSE(pf::is_temporary_name(entry.path().filename().native())) << entry.path();
        }
    }
}

// The folder a file goes in is made when missing; where it cannot be, the error names the folder and the cause.
TEST(PlayerFile, MakingTheFolderOfAFileNamesTheFolderThatCouldNotBeMade) {
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> prepare;
        const char* path;
        bool as_nobody;
        const char* folder;  // the one named in the error; null: made or already there
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"already there", [](const TempFolder& d) { fs::create_directory(d.path("logs")); }, "logs/file", false,
         nullptr, ""},
        {"missing", [](const TempFolder&) {}, "logs/file", false, nullptr, ""},
        {"a file stands there", [](const TempFolder& d) { put(d.path("logs"), "mine"); }, "logs/file", false, "logs",
         "Not a directory"},
        {"under a file", [](const TempFolder& d) { put(d.path("notes"), "mine"); }, "notes/logs/file", false,
         "notes/logs", "Not a directory"},
        {"two levels missing", [](const TempFolder&) {}, "a/b/file", false, "a/b", "No such file or directory"},
        {"in a read-only folder",
         [](const TempFolder& d) {
             fs::create_directory(d.path("ro"));
             ::chmod(d.path("ro").c_str(), 0555);
         },
         "ro/logs/file", true, "ro/logs", "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        c.prepare(dir);
        const fs::path path = dir.path(c.path);
        const std::string expected =
            c.folder == nullptr ? "" : "making the folder " + dir.path(c.folder).native() + " failed: " + c.cause;
        const int status = in_child(dir.path(), c.as_nobody, [&] {
            std::string error = "untouched";
            const bool made = pf::make_folder_of(path, error);
            if (made != (c.folder == nullptr) || error != expected) {
                std::fprintf(stderr, "%d %s\n", made, error.c_str());
                return false;
            }
            return true;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(fs::is_directory(path.parent_path()), c.folder == nullptr);
    }
}

// A file-size limit: the write fails with EFBIG (the program ignores SIGXFSZ, as this child does) and the old file
// and folder are as they were.
TEST(PlayerFile, AFileSizeLimitFailsTheWriteAndLeavesNothing) {
    TempFolder dir;
    put(dir.path("file"), "old");
    const int status = in_child(dir.path(), false, [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        return !pf::write(dir.path("file"), std::string(100000, 'n'), error) &&
               error == "writing failed: File too large";
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text_of(dir.path("file")), "old");
    EXPECT_EQ(temporaries_in(dir.path()), 0u);
}

// Writers killed in the middle leave temporaries; the next process to use the folder removes them, but never the
// one a live writer still holds.
TEST(PlayerFile, LeftoversOfKilledWritersGoAtTheNextUse) {
    TempFolder dir;
    int caught = 0;
    for (int round = 0; round < 20 && caught < 3; ++round) {
        put(dir.path("file"), "old");
        const pid_t pid = ::fork();
        if (pid == 0) {
            static const std::string big(64 << 20, 'n');
            std::string error;
            pf::write(dir.path("file"), big, error);
            ::_exit(0);
        }
        // Stopped as soon as a temporary stands beside the file, then killed: a kill in the middle of the write.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        bool reaped = false;
        while (temporaries_in(dir.path()) == 0 && std::chrono::steady_clock::now() < deadline) {
            reaped = ::waitpid(pid, &status, WNOHANG) == pid;
            if (reaped) break;
            std::this_thread::yield();
        }
        if (reaped) continue;
        ::kill(pid, SIGSTOP);
        const bool mid_write = temporaries_in(dir.path()) > 0;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        if (!mid_write) continue;
        ++caught;
        EXPECT_EQ(text_of(dir.path("file")), "old");
    }
    EXPECT_GE(caught, 1) << "no writer was caught in the middle of its write";
    // The children might have finished before the kill; a planted leftover makes the sweep's work certain.
    put(dir.path(".file.kestov-partial-1-1"), "left");
    ASSERT_GE(temporaries_in(dir.path()), 1u);

    // A live writer's temporary (locked) stays.
    const int held = ::open(dir.path(".other.kestov-partial-2-2").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const int status = in_child(dir.path(), false, [&] {
        const pf::ReadResult r = pf::read(dir.path("file"), 100);
        return r.status == pf::ReadStatus::loaded && r.bytes == "old";
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(temporaries_in(dir.path()), 1u);
    EXPECT_TRUE(fs::exists(dir.path(".other.kestov-partial-2-2")));
    ::close(held);
    EXPECT_EQ(pf::remove_leftovers(dir.path()), 1u);
}

TEST(PlayerFile, TemporaryNamesAreOnePattern) {
    struct Case {
        const char* name;
        bool temporary;
    };
    const Case cases[] = {
        {".profile.json.kestov-partial-12-0", true},
        {".a.kestov-partial-1-99", true},
        {"profile.json", false},
        {"a.kestov-partial-1-2", false},   // not hidden
        {"ab.kestov-partial-1-2", false},  // not hidden, with a name long enough for the mark's own rule
        {".kestov-partial-1-2", false},
        {"..kestov-partial-1-2", false},
        {".a.kestov-partial-1-", false},
        {".a.kestov-partial--2", false},
        {".a.kestov-partial-x-2", false},
        {".a.kestov-partial-1-2.json", false},
        {".a.kestov-partial-12", false},
        // The earlier shape, which a player's own file may have.
        {"notes.partial-12-3", false},
        {"profile.json.partial-12-0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(pf::is_temporary_name(c.name), c.temporary) << c.name;
}

TEST(PlayerFile, LeftoversThatAreNotFilesOrAreLinksStay) {
    TempFolder dir;
    put(dir.path("target"), "kept");
    fs::create_symlink(dir.path("target"), dir.path(".x.kestov-partial-1-1"));
    fs::create_directory(dir.path(".y.kestov-partial-1-1"));
    ::mkfifo(dir.path(".z.kestov-partial-1-1").c_str(), 0600);
    EXPECT_EQ(pf::remove_leftovers(dir.path()), 0u);
    EXPECT_EQ(text_of(dir.path("target")), "kept");
    EXPECT_TRUE(fs::is_symlink(dir.path(".x.kestov-partial-1-1")));
}

}  // namespace

namespace {

// A player's own files shaped like the old temporaries stay through the sweep; only the module's own go.
TEST(PlayerFile, TheSweepTakesOnlyTheModulesOwnTemporaries) {
    TempFolder dir;
    const char* const mine[] = {"notes.partial-12-3", "profile.json.partial-1-1", "a.kestov-partial-1-1",
                                "ab.kestov-partial-1-1"};
    for (const char* name : mine) put(dir.path(name), "mine");
    put(dir.path(".profile.json.kestov-partial-1-1"), "left");
    EXPECT_EQ(pf::remove_leftovers(dir.path()), 1u);
    for (const char* name : mine) EXPECT_EQ(text_of(dir.path(name)), "mine") << name;
}

// Over the cap, keep_head still says not_loaded but hands over the first max_bytes.
TEST(PlayerFile, KeepHeadReadsTheFirstBytesOfALongerFile) {
    TempFolder dir;
    put(dir.path("long"), std::string(10, 'a') + "tail");
    const pf::ReadResult head = pf::read(dir.path("long"), 10, pf::Oversize::keep_head);
    EXPECT_EQ(head.status, pf::ReadStatus::not_loaded);
    EXPECT_TRUE(head.too_large);
    EXPECT_EQ(head.bytes, std::string(10, 'a'));
    EXPECT_EQ(pf::read(dir.path("long"), 10).bytes, "");
    EXPECT_EQ(pf::read(dir.path("long"), 14, pf::Oversize::keep_head).bytes, std::string(10, 'a') + "tail");
}

// Processes that each add their own lines through update() at the same time lose none of them; a file that was
// not loaded, an edit that refuses and a result over the cap leave the file as it was.
TEST(PlayerFile, UpdatesFromSeveralProcessesLoseNothing) {
    TempFolder dir;
    const fs::path file = dir.path("list");
    // Half the processes name the file through a link in another folder: the lock is the real folder's, shared.
    put(file, "");  // a link to nothing is refused
    fs::create_directory(dir.path("elsewhere"));
    fs::create_symlink(file, dir.path("elsewhere/list"));
    constexpr int kProcesses = 4, kLines = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const fs::path name = p % 2 == 0 ? file : dir.path("elsewhere/list");
            for (int i = 0; i < kLines; ++i) {
                std::string error;
                const bool ok = pf::update(
                    name, 1 << 20,
                    [&](const pf::ReadResult& now, std::string& next, std::string&) {
                        next = now.bytes + std::to_string(p) + ":" + std::to_string(i) + "\n";
                        return true;
                    },
                    error);
                if (!ok) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string all = text_of(file);
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kLines; ++i)
            EXPECT_NE(all.find(std::to_string(p) + ":" + std::to_string(i) + "\n"), std::string::npos) << p << ":" << i;

    struct Case {
        const char* name;
        std::string old;
        std::size_t cap;
        bool refuse;
        const char* reason;
    };
    const Case cases[] = {
        {"over the cap already", std::string(20, 'x'), 10, false,
         "left alone, it was not loaded (larger than 10 bytes)"},
        {"the edit refuses", "old", 10, true, "no"},
        {"the result over the cap", "old", 5, false, "left alone, the new content would be larger than 5 bytes"},
    };
    for (const Case& c : cases) {
        put(file, c.old);
        std::string error;
        EXPECT_FALSE(pf::update(
            file, c.cap,
            [&](const pf::ReadResult& now, std::string& next, std::string& why) {
                next = now.bytes + " and more";
                why = "no";
                return !c.refuse;
            },
            error))
            << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
        EXPECT_EQ(text_of(file), c.old) << c.name;
    }
    EXPECT_EQ(temporaries_in(dir.path()), 0u);
}

// An update's result may be as long as the reader takes and no longer: the cap is written and read back whole, one
// byte more is refused and the old file stays.
TEST(PlayerFile, AnUpdateTakesItsCapAndRefusesOneByteMore) {
    TempFolder dir;
    const fs::path file = dir.path("capped");
    constexpr std::size_t kCap = 64;
    for (const std::size_t size : {kCap, kCap + 1}) {
        SCOPED_TRACE(size);
        const bool fits = size <= kCap;
        put(file, "old");
        std::string error;
        EXPECT_EQ(pf::update(
                      file, kCap,
                      [&](const pf::ReadResult&, std::string& next, std::string&) {
                          next.assign(size, 'n');
                          return true;
                      },
                      error),
                  fits);
        EXPECT_EQ(error, fits ? "" : "left alone, the new content would be larger than 64 bytes");
        const pf::ReadResult back = pf::read(file, kCap);
        EXPECT_EQ(back.status, pf::ReadStatus::loaded);
        EXPECT_EQ(back.bytes, fits ? std::string(size, 'n') : "old");
    }
}

// Another process holding the folder's lock (a copy stopped while it writes) delays an update a few seconds at
// most: one that lets go in time lets the update through, one that holds on fails it with the lock named.
TEST(PlayerFile, AnUpdateWaitsForAnotherProcesssLockAFewSecondsAtMost) {
    struct Case {
        const char* name;
        int hold_ms;  // -1: until the update has ended
        bool written;
    };
    const Case cases[] = {{"let go after half a second", 500, true}, {"held on", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        put(dir.path("file"), "old");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            if (c.hold_ms >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
                ::flock(fd, LOCK_UN);
            }
            ::pause();
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        bool edited = false;
        const bool ok = pf::update(
            dir.path("file"), 100,
            [&](const pf::ReadResult& now, std::string& next, std::string&) {
                edited = true;
                next = now.bytes + " and new";
                return true;
            },
            error);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_EQ(ok, c.written) << error;
        EXPECT_EQ(edited, c.written);
        EXPECT_EQ(text_of(dir.path("file")), c.written ? "old and new" : "old");
        if (c.written) {
            EXPECT_TRUE(error.empty()) << error;
            EXPECT_GE(took, 0.4) << "written while the other process held the lock";
        } else {
            EXPECT_EQ(error, "the folder's lock is held by another process; gave up after 3 s");
            EXPECT_GE(took, 2.9);
            EXPECT_LT(took, 30.0) << "the wait has a limit";
        }
        std::printf("%s: the update took %.2f s\n", c.name, took);
    }
}

// Another process holding a folder's lock until it is told to let go (a write to its pipe), while it touches a
// temporary of its own in the folder every work_ms (0: never), as a copy slowly writing does.
class LockHolder {
public:
    LockHolder(const fs::path& folder, int work_ms) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            const std::string temporary = (folder / ".file.kestov-partial-1-1").native();
            std::string grown;
            char byte = 0;
            for (;;) {
                if (work_ms <= 0) {
                    (void)!::read(release_[0], &byte, 1);
                    ::_exit(0);
                }
                pollfd wake{release_[0], POLLIN, 0};
                if (::poll(&wake, 1, work_ms) > 0) ::_exit(0);
                grown += "x";
                put(temporary, grown);
            }
        }
        char byte = 0;
        held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~LockHolder() {
        let_go();
        ::close(release_[0]);
        ::close(release_[1]);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return held_; }
    void let_go() {
        if (pid_ <= 0) return;
        (void)!::write(release_[1], "x", 1);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

std::size_t entries_in(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
}

bool append_update(const fs::path& file, const std::string& word, std::string& error) {
    return pf::update(
        file, 1000,
        [&](const pf::ReadResult& now, std::string& next, std::string&) {
            next = now.bytes + word;
            return true;
        },
        error);
}

// Updates that give up on a stopped holder, two rounds of four at once: one thread and one descriptor wait for the
// folder however many gave up, a later round joins that wait, and what waits lets the lock go and closes its own
// descriptor once the holder does: the next update goes through at once, and a descriptor opened after the give-ups
// (which may take the number a caller closed) stays open.
TEST(PlayerFile, GivenUpLockWaitsLeaveOneThreadAndOneDescriptor) {
    TempFolder dir;
    put(dir.path("file"), "old");
    const int status = in_child(dir.path(), false, [&] {
        // A sanitizer's runtime starts a thread of its own with the first thread made: counted before, not as a
        // waiter.
        std::thread([] {}).join();
        const std::size_t threads = entries_in("/proc/self/task");
        LockHolder holder(dir.path(), 0);
        if (!holder.held()) return false;
        const std::size_t held_descriptors = entries_in("/proc/self/fd");  // the holder's pipe
        std::atomic<int> gave_up{0};
        for (int round = 0; round < 2; ++round) {
            std::vector<std::thread> writes;
            for (int i = 0; i < 4; ++i) {
                writes.emplace_back([&] {
                    std::string error;
                    if (!append_update(dir.path("file"), "!", error) &&
                        error == "the folder's lock is held by another process; gave up after 3 s")
                        ++gave_up;
                });
            }
            for (std::thread& write : writes) write.join();
        }
        const std::size_t threads_after = entries_in("/proc/self/task");
        const std::size_t descriptors_after = entries_in("/proc/self/fd");
        std::printf("8 given-up updates: threads %zu -> %zu, descriptors %zu -> %zu\n", threads, threads_after,
                    held_descriptors, descriptors_after);
        const int unrelated = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        holder.let_go();
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        const bool written = append_update(dir.path("file"), " new", error);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("the update after the holder let go took %.2f s (%s)\n", took, error.c_str());
        struct stat null_info {};
        struct stat unrelated_info {};
        const bool still_open = ::stat("/dev/null", &null_info) == 0 && ::fstat(unrelated, &unrelated_info) == 0 &&
                                unrelated_info.st_rdev == null_info.st_rdev;
        // What waited is gone once the lock came: as many threads and descriptors as before the holder.
        bool settled = false;
        for (int i = 0; i < 500 && !settled; ++i) {
            settled = entries_in("/proc/self/task") == threads && entries_in("/proc/self/fd") == held_descriptors + 1;
            if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("gave up %d, written %d, still open %d, settled %d, file '%s'\n", gave_up.load(), written,
                    still_open, settled, text_of(dir.path("file")).c_str());
        std::fflush(stdout);
        return gave_up == 8 && threads_after <= threads + 1 && descriptors_after <= held_descriptors + 1 && written &&
               took < 2.5 && still_open && settled && text_of(dir.path("file")) == "old new";
    });
    EXPECT_EQ(status, 0);
}

// A holder seen at work in the folder (its temporary grows every half second, as a copy whose fsync is slow) is
// waited for past the stopped holder's limit; one seen doing nothing with its temporary there is given up on.
TEST(PlayerFile, AnUpdateWaitsForAHolderSeenAtWork) {
    struct Case {
        const char* name;
        int work_ms;
        bool written;
    };
    const Case cases[] = {{"at work for 5 s", 500, true}, {"stopped beside its temporary", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        put(dir.path("file"), "old");
        put(dir.path(".file.kestov-partial-1-1"), "x");
        LockHolder holder(dir.path(), c.work_ms);
        ASSERT_TRUE(holder.held());
        std::thread letting_go([&] {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            holder.let_go();
        });
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        const bool written = append_update(dir.path("file"), " new", error);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        letting_go.join();
        EXPECT_EQ(written, c.written) << error;
        EXPECT_EQ(text_of(dir.path("file")), c.written ? "old new" : "old");
        if (!c.written) {
            EXPECT_EQ(error, "the folder's lock is held by another process; gave up after 3 s");
        }
        std::printf("%s: the update took %.2f s\n", c.name, took);
    }
}

// A caller's own limit cuts the wait for a holder at work: one already passed only tries the lock and joins no wait,
// one a second ahead gives up after that second, though the holder's work would be waited for 30 s.
TEST(PlayerFile, AnUpdateGivesUpByTheCallersLimit) {
    TempFolder dir;
    put(dir.path("file"), "old");
    LockHolder holder(dir.path(), 100);
    ASSERT_TRUE(holder.held());
    for (const double ahead : {0.0, 1.0}) {
        SCOPED_TRACE(ahead);
        const auto start = std::chrono::steady_clock::now();
        const auto limit = start + std::chrono::milliseconds(static_cast<int>(ahead * 1000));
        std::string error;
        const bool written = pf::update(
            dir.path("file"), 1000,
            [](const pf::ReadResult& now, std::string& next, std::string&) {
                next = now.bytes + " new";
                return true;
            },
            error, limit);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(written);
        EXPECT_EQ(error, "the folder's lock is held by another process; gave up after " +
                             std::to_string(static_cast<int>(ahead)) + " s");
        EXPECT_GE(took, ahead);
        EXPECT_LT(took, ahead + 2.0);
        std::printf("a limit %.0f s ahead: the update gave up after %.2f s\n", ahead, took);
    }
    EXPECT_EQ(text_of(dir.path("file")), "old");
}

}  // namespace
