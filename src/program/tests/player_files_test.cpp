// Every writer and reader of a player's file walked through the same hostile targets, each in a child process that
// starts as the program does (its signal dispositions, as root or as nobody): the old content stays whole where the
// write cannot be done, nothing is written outside the folder, the process lives and says why, and the next start
// leaves no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/pc_config.h"
#include "control/run_diagnostics.h"
#include "kestov/knob.hpp"
#include "kestov/player_file.hpp"
#include "native/profile.h"
#include "platform/disk_selection_store.h"
#include "program/process_signals.h"
#include "runtime/rt.h"
#include "savestate/savestate.h"
#include "savestate/savestate_file.h"
#include "testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

constexpr uid_t kNobody = 65534;
constexpr std::size_t kMiB = 1048576;

enum class Kind {
    player,  // settings, profile, runtime variables: a file there that was not read is never written over
    store,   // savestate, disk selection: replaced whole by a new one
    dump,    // guest state dumps: replaced whole, or written in place into a device or FIFO
};

struct Writer {
    const char* name;
    const char* file;  // its name in the folder
    Kind kind;
    std::size_t cap;  // the reader's size cap
    std::string old;  // a whole file of the kind
    std::function<bool(const std::string&)> new_shape;
    // In the child: one write (the round varies the content where the writer allows); the log goes to stderr.
    std::function<void(const fs::path&, int round)> write;
    // In the child: the reader at the next start.
    std::function<void(const fs::path&)> read;
    const char* failure;              // what its log line says when a write fails
    bool makes_folder = false;        // creates a missing folder and writes there
    const char* no_folder = nullptr;  // its log line for a missing folder, when not the failure above
};

const std::vector<Writer>& writers() {
    static const std::vector<Writer> list = {
        {"settings", "tolvercast.json", Kind::player, kMiB, "{\n  \"old\": 1\n}\n",
         [](const std::string& b) { return b.starts_with("{\n  \"old\": 1,\n  \"round\": ") && b.ends_with("\n}\n"); },
         [](const fs::path& path, int round) {
             setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
             pc_cfg_persist("round", std::to_string(round).c_str());
         },
         [](const fs::path& path) {
             setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
             pc_config_load();
         },
         "error: config: cannot write"},
        {"profile", "profile.json", Kind::player, kProfileReadMax, "{\n  \"completed\": [1]\n}\n",
         [](const std::string& b) { return b.starts_with("{\n  \"completed\": [1, ") && b.ends_with("]\n}\n"); },
         [](const fs::path& path, int round) {
             setenv("TOLVERCAST_PROFILE", path.c_str(), 1);
             pc_profile_forget();
             pc_profile_mark_completed(2 + round % 80);
         },
         [](const fs::path& path) {
             setenv("TOLVERCAST_PROFILE", path.c_str(), 1);
             pc_profile_completed(1);
         },
         "error: profile: [profile] cannot write"},
        {"runtime variables", "vars.txt", Kind::player, kMiB, "# old\nold = 1\n",
         [](const std::string& b) {
             return b.starts_with("# kestov::knob runtime configuration.") && b.ends_with("\n");
         },
         [](const fs::path& path, int round) {
             kestov::knob::load_file(path.c_str());
             kestov::knob::set_arg("round", std::to_string(round));
             kestov::knob::save_file(path.c_str());
         },
         [](const fs::path& path) { kestov::knob::load_file(path.c_str()); }, "kestov::knob: "},
        {"savestate", "savestate.bin", Kind::store, kMiB, "old savestate\n",
         [](const std::string& b) { return b.size() == kSavestateFileSize; },
         [](const fs::path& path, int) {
             if (g_mem == nullptr) rt_init();
             pc_savestate(path.c_str());
         },
         [](const fs::path& path) {
             rt_init();
             pc_loadstate(path.c_str());
         },
         "savestate: cannot write", true},
        {"disk selection", "disk-selection.txt", Kind::store, kMiB, "/old1\n/old2\n/old3\n",
         [](const std::string& b) { return b.starts_with("/new") && b.ends_with("/c\n"); },
         [](const fs::path& path, int round) {
             std::string error;
             const std::string n = "/new" + std::to_string(round);
             if (!tolvercast::platform::DiskSelectionStore(path.parent_path()).persist({n, "/b", "/c"}, error)) {
                 std::fprintf(stderr, "%s\n", error.c_str());
             }
         },
         [](const fs::path& path) {
             tolvercast::platform::DiskPaths out;
             tolvercast::platform::DiskSelectionStore(path.parent_path()).read(out);
         },
         "Could not"},
        {"state dump", "+0.bin", Kind::dump, kMiB, "old dump\n",
         [](const std::string& b) { return b.size() == kSavestateMemorySize; },
         [](const fs::path& path, int round) {
             if (round == 0) {
                 rt_init();
                 setenv("TOLVERCAST_STATE_DUMP", "0:0", 1);
                 setenv("TOLVERCAST_STATE_DUMP_DIR", path.parent_path().c_str(), 1);
                 pc_note_state_dump();  // at frame 0 with the screen at 0: the dump at offset 0
             } else {
                 state_dump_write(0);
             }
         },
         [](const fs::path& path) { kestov::player_file::read(path, kSavestateMemorySize); }, "cannot write", false,
         "state_dump needs state_dump_dir"},
    };
    return list;
}

enum class Expect {
    kept,      // the old bytes stay, the log says why
    written,   // the new content is there (through a link where one stands)
    stays,     // something other than a file stands there and stays what it is; the log says why
    in_place,  // a dump went into the device, which stays one
};

enum class Limit { none, full_disk, file_size };

// The folder a row works in: the target's folder, a folder beside it that nothing may touch, and where links lead.
struct Folder {
    test_support::TempDir dir;
    fs::path root = dir.path();
    fs::path work = root / "work";
    fs::path outside = root / "outside";
    Folder() {
        fs::create_directories(work);
        fs::create_directories(outside);
        write_text((outside / "victim").string(), "victim\n");
    }
};

struct Target {
    const char* what;
    // Makes the target for the writer; returns the path handed to the writer.
    std::function<fs::path(Folder&, const Writer&)> prepare;
    bool as_nobody;
    Limit limit;
    Expect player;  // what happens for each kind of writer
    Expect store;
    Expect dump;
    const char* reason;  // in the log line where the write does not happen ("" for none)
};

void make_null_device(const fs::path& path) { ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); }

fs::path plain(Folder& f, const Writer& w) {
    write_text((f.work / w.file).string(), w.old);
    return f.work / w.file;
}

std::function<fs::path(Folder&, const Writer&)> plain_with_mode(mode_t mode) {
    return [mode](Folder& f, const Writer& w) {
        const fs::path p = plain(f, w);
        ::chmod(p.c_str(), mode);
        return p;
    };
}

// A tmpfs of its own, filled to the last byte; unmounted when the row ends.
struct FullDisk {
    fs::path point;
    bool mounted = false;
    explicit FullDisk(const fs::path& at) : point(at) {
        fs::create_directories(point);
        mounted = ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    void fill() const {
        const int fd = ::open((point / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        static const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    ~FullDisk() {
        if (mounted) ::umount2(point.c_str(), MNT_DETACH);
    }
};

const std::vector<Target>& targets() {
    static const std::vector<Target> list = {
        {"missing folder", [](Folder& f, const Writer& w) { return f.work / "none" / w.file; }, false, Limit::none,
         Expect::stays, Expect::stays, Expect::stays, "No such file or directory"},
        {"device node",
         [](Folder& f, const Writer& w) {
             make_null_device(f.work / w.file);
             return f.work / w.file;
         },
         false, Limit::none, Expect::stays, Expect::stays, Expect::in_place, "not a regular file"},
        {"fifo",
         [](Folder& f, const Writer& w) {
             ::mkfifo((f.work / w.file).c_str(), 0600);
             return f.work / w.file;
         },
         false, Limit::none, Expect::stays, Expect::stays, Expect::stays, ""},
        {"link to a file",
         [](Folder& f, const Writer& w) {
             fs::create_directories(f.root / "real");
             write_text((f.root / "real" / w.file).string(), w.old);
             fs::create_symlink(f.root / "real" / w.file, f.work / w.file);
             return f.work / w.file;
         },
         false, Limit::none, Expect::written, Expect::written, Expect::written, ""},
        {"link to a device",
         [](Folder& f, const Writer& w) {
             make_null_device(f.root / "null");
             fs::create_symlink(f.root / "null", f.work / w.file);
             return f.work / w.file;
         },
         false, Limit::none, Expect::stays, Expect::stays, Expect::in_place, "not a regular file"},
        {"dangling link",
         [](Folder& f, const Writer& w) {
             fs::create_symlink(f.outside / "gone", f.work / w.file);
             return f.work / w.file;
         },
         false, Limit::none, Expect::stays, Expect::stays, Expect::stays, "dangling symbolic link"},
        {"read-only file", plain_with_mode(0444), true, Limit::none, Expect::kept, Expect::kept, Expect::kept,
         "Permission denied"},
        {"read-only folder",
         [](Folder& f, const Writer& w) {
             const fs::path p = plain(f, w);
             ::chmod(f.work.c_str(), 0555);
             return p;
         },
         true, Limit::none, Expect::kept, Expect::kept, Expect::kept, "Permission denied"},
        {"unreadable file", plain_with_mode(0200), true, Limit::none, Expect::kept, Expect::written, Expect::written,
         "Permission denied"},
        {"oversized file",
         [](Folder& f, const Writer& w) {
             write_text((f.work / w.file).string(), w.old + std::string(w.cap, ' '));
             return f.work / w.file;
         },
         false, Limit::none, Expect::kept, Expect::written, Expect::written, "larger than"},
        {"full disk", [](Folder& f, const Writer& w) { return f.work / "disk" / w.file; }, false, Limit::full_disk,
         Expect::kept, Expect::kept, Expect::kept, "No space left on device"},
        {"file-size limit", plain, false, Limit::file_size, Expect::kept, Expect::kept, Expect::kept, "File too large"},
    };
    return list;
}

bool is_missing_folder(const Target& t) { return std::string(t.what) == "missing folder"; }

Expect expected(const Target& t, const Writer& w) {
    if (is_missing_folder(t) && w.makes_folder) return Expect::written;
    switch (w.kind) {
    case Kind::player: return t.player;
    case Kind::store: return t.store;
    case Kind::dump: return t.dump;
    }
    return Expect::kept;
}

void hand_to_nobody(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
        (void)::lchown(entry.path().c_str(), kNobody, kNobody);
    (void)::chown(root.c_str(), kNobody, kNobody);
}

// Starts as the program starts, then runs the body; a child stuck on a FIFO is ended by its alarm.
test_support::ChildOutcome as_program(bool as_nobody, const fs::path& root, const std::function<void()>& body) {
    return test_support::run_in_child([&] {
        ::alarm(60);
        program_process_signals();
        setenv("TOLVERCAST_CONFIG", (root / "unused.json").c_str(), 1);
        if (as_nobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 90;
        body();
        return 0;
    });
}

std::vector<std::string> temporaries(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (kestov::player_file::is_temporary_name(entry.path().filename().native())) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

void expect_outside_untouched(const Folder& f) {
    EXPECT_EQ(read_text((f.outside / "victim").string()), "victim\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(f.outside), fs::directory_iterator()), 1) << "nothing new outside";
}

// The next start: the reader runs (and returns: a FIFO or device never holds it), then no temporary is left.
void expect_next_start_clean(const Folder& f, const Writer& w, const fs::path& path) {
    const test_support::ChildOutcome next = as_program(false, f.root, [&] { w.read(path); });
    EXPECT_TRUE(next.exited && next.status == 0) << "the reader at the next start: " << next.status << next.err;
    EXPECT_EQ(temporaries(f.root), std::vector<std::string>{});
}

TEST(PlayerFiles, EveryWriterAndReaderThroughEveryHostileTarget) {
    const bool root = ::geteuid() == 0;
    for (const Target& t : targets()) {
        for (const Writer& w : writers()) {
            SCOPED_TRACE(std::string(t.what) + " / " + w.name);
            if (t.as_nobody && !root) continue;  // the unprivileged process is the test itself then
            Folder f;
            std::unique_ptr<FullDisk> disk;
            if (t.limit == Limit::full_disk) {
                disk = std::make_unique<FullDisk>(f.work / "disk");
                if (disk->mounted) write_text((f.work / "disk" / w.file).string(), w.old);
            }
            const fs::path path = t.prepare(f, w);
            if (disk && !disk->mounted) {
                GTEST_LOG_(INFO) << "no tmpfs could be mounted: the full disk is left out";
                continue;
            }
            if (disk) disk->fill();
            if (t.as_nobody) hand_to_nobody(f.root);
            const Expect expect = expected(t, w);
            const test_support::ChildOutcome o = as_program(t.as_nobody, f.root, [&] {
                if (t.limit == Limit::file_size) {
                    const rlimit limit{8, 8};
                    setrlimit(RLIMIT_FSIZE, &limit);
                }
                w.write(path, 0);
            });
            ASSERT_TRUE(o.exited) << "the process lives: signal " << o.status << "\n" << o.err;
            EXPECT_EQ(o.status, 0) << o.err;
            const bool missing = is_missing_folder(t) && !w.makes_folder;
            struct stat link {};
            ASSERT_EQ(::lstat(path.c_str(), &link) == 0, !missing) << "a missing folder is never made";
            const std::string failure = missing && w.no_folder != nullptr ? w.no_folder : w.failure;
            const std::string reason = missing && w.no_folder != nullptr ? "" : t.reason;
            switch (expect) {
            case Expect::kept:
                EXPECT_EQ(read_text(path.string()),
                          std::string(t.what) == "oversized file" ? w.old + std::string(w.cap, ' ') : w.old);
                EXPECT_NE(o.err.find(failure), std::string::npos) << o.err;
                EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
                break;
            case Expect::written: {
                const std::string now = read_text(path.string());
                EXPECT_TRUE(w.new_shape(now)) << now.substr(0, 200) << "\n" << o.err;
                if (S_ISLNK(link.st_mode)) {
                    EXPECT_TRUE(fs::is_symlink(path)) << "a link stays a link";
                }
                break;
            }
            case Expect::stays:
            case Expect::in_place:
                if (!missing) {
                    struct stat now {};
                    ASSERT_EQ(::lstat(path.c_str(), &now), 0);
                    EXPECT_EQ(now.st_mode & S_IFMT, link.st_mode & S_IFMT) << "it stays what it is";
                } else {
                    EXPECT_FALSE(fs::exists(path.parent_path()));
                }
                if (expect == Expect::stays) {
                    EXPECT_NE(o.err.find(failure), std::string::npos) << o.err;
                    EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
                }
                break;
            }
            expect_outside_untouched(f);
            expect_next_start_clean(f, w, path);
        }
    }
}

// A quick-save whose folder cannot be made says so, with the cause, instead of the temporary file that then cannot be
// created in it. As root the read-only row runs as nobody, so that the folder's mode binds.
TEST(PlayerFiles, AFolderThatCannotBeMadeIsNamedWithItsCause) {
    struct Row {
        const char* what;
        std::function<void(const fs::path& work)> prepare;
        const char* path;  // the save's, from the working folder
        const char* cause;
        bool as_nobody;
    };
    const std::vector<Row> rows = {
        {"a read-only working folder", [](const fs::path& work) { ::chmod(work.c_str(), 0555); }, "logs/savestate.bin",
         "making the folder logs failed: Permission denied", true},
        {"a file where the folder goes", [](const fs::path& work) { write_text((work / "logs").string(), "mine\n"); },
         "logs/savestate.bin", "making the folder logs failed: Not a directory", false},
        {"a folder under a file", [](const fs::path& work) { write_text((work / "notes").string(), "mine\n"); },
         "notes/logs/savestate.bin", "making the folder notes/logs failed: Not a directory", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Folder f;
        const bool as_nobody = row.as_nobody && ::geteuid() == 0;
        if (as_nobody) hand_to_nobody(f.root);
        row.prepare(f.work);
        const test_support::ChildOutcome o = as_program(as_nobody, f.root, [&] {
            if (::chdir(f.work.c_str()) != 0) std::_Exit(91);
            rt_init();
            std::printf("%d", pc_savestate(row.path));
        });
        ASSERT_TRUE(o.exited) << o.status << "\n" << o.err;
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "-1");
        EXPECT_NE(o.err.find(std::string("[pc] savestate: cannot write ") + row.path + ": " + row.cause + "\n"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(o.err.find("temporary"), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(f.work / row.path));
        EXPECT_EQ(temporaries(f.root), std::vector<std::string>{});
    }
}

// Writers killed by SIGKILL while they write, again and again: the file is always the old one or a new one whole,
// and the next start removes what the killed writers left.
TEST(PlayerFiles, KilledWritersLeaveTheFileWholeAndTheNextStartClean) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        Folder f;
        const fs::path path = plain(f, w);
        for (int kill = 0; kill < 4; ++kill) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int quiet = ::open("/dev/null", O_WRONLY);
                ::dup2(quiet, STDERR_FILENO);
                program_process_signals();
                for (int round = 0;; ++round) w.write(path, round);
            }
            // Killed once it has written a few times, somewhere inside a write.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * kill));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            const std::string now = read_text(path.string());
            EXPECT_TRUE(now == w.old || w.new_shape(now)) << now.substr(0, 200);
        }
        expect_outside_untouched(f);
        expect_next_start_clean(f, w, path);
    }
}

}  // namespace
