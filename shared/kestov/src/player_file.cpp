#include "kestov/player_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace kestov::player_file {
namespace fs = std::filesystem;

namespace {

// Temporaries are ".<name>.kestov-partial-<pid>-<count>": hidden, and with a mark a player's own file does not
// carry, so the sweep never takes a file of a similar shape.
constexpr std::string_view kTemporaryMark = ".kestov-partial-";
// Room left in a file name for the dot, the mark, a process id and a count.
constexpr std::size_t kMaxBaseName = 200;
constexpr auto kLockLimit = std::chrono::seconds(3);
constexpr auto kBusyLockLimit = std::chrono::seconds(30);

struct SweptFolders {
    std::mutex mutex;
    std::set<std::string> folders;
};

SweptFolders& swept() {
    static SweptFolders* const s = new SweptFolders;
    return *s;
}

std::atomic<unsigned long> s_count{0};

std::string errno_text(int error) { return std::strerror(error); }

fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Once per folder and process: leftovers of killed writers go before the folder is used.
void sweep_once(const fs::path& folder) {
    SweptFolders& s = swept();
    {
        const std::lock_guard lock(s.mutex);
        if (!s.folders.insert(folder.native()).second) return;
    }
    remove_leftovers(folder);
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_pieces(int fd, std::initializer_list<Piece> pieces) {
    for (const Piece& piece : pieces) {
        if (piece.size > 0 && !write_all(fd, piece.data, piece.size)) return false;
    }
    return true;
}

bool fail(std::string& error, const char* step, int code) {
    error = std::string(step) + ": " + errno_text(code);
    return false;
}

constexpr const char* kBlockDevice = "a block device: dumps go in place only into character devices and FIFOs";

// A character device or FIFO takes a stream; a block device holds a disk's or a partition's bytes, which a dump
// named at it would overwrite.
bool streams_in_place(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

// A character device or FIFO named for a dump: written where it stands, without waiting for a reader to appear.
bool write_in_place(const fs::path& path, std::initializer_list<Piece> pieces, std::string& error) {
    // No O_TRUNC: a stream has nothing to cut, and a file swapped in since the check must keep its bytes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(error, "opening in place failed", errno);
    // What was swapped in since the check is looked at again before a byte goes out.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !streams_in_place(opened.st_mode)) {
        ::close(fd);
        error = S_ISBLK(opened.st_mode) ? kBlockDevice : "not a regular file";
        return false;
    }
    // Once open, a pipe with a reader takes the bytes at its reader's pace.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!write_pieces(fd, pieces)) {
        const int code = errno;
        ::close(fd);
        return fail(error, "writing in place failed", code);
    }
    if (::close(fd) != 0) return fail(error, "closing failed", errno);
    return true;
}

// Creates the temporary beside target, exclusively and never through a link, and locks it so that a sweep by
// another process leaves it alone while it is written.
int create_temporary(const fs::path& target, std::string& temporary, int& code) {
    std::string base = target.filename().native();
    if (base.size() > kMaxBaseName) base.resize(kMaxBaseName);
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = (folder_of(target) / ("." + base + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
                                          std::to_string(s_count.fetch_add(1))))
                        .native();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            code = errno;
            if (code == EEXIST) continue;
            return -1;
        }
        struct stat info {};
        // A sweep may have taken the name between the create and the lock: then start again.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
        ::close(fd);
        code = EAGAIN;
    }
    return -1;
}

void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename is done; a folder that cannot be synced (some file systems refuse) changes nothing for the caller.
    (void)::fsync(fd);
    ::close(fd);
}

bool write_replacing(const fs::path& target, const struct stat* old, std::initializer_list<Piece> pieces,
                     std::string& error) {
    std::string temporary;
    int code = 0;
    const int fd = create_temporary(target, temporary, code);
    if (fd < 0) return fail(error, "creating the temporary file failed", code);
    const char* step = nullptr;
    if (!write_pieces(fd, pieces)) {
        step = "writing failed";
    } else if (::fsync(fd) != 0) {
        step = "syncing failed";
    } else if (old != nullptr) {
        // The owner is kept where the process may (an administrator writing a player's file); the mode after it,
        // since a change of owner clears some mode bits.
        if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) (void)::fchown(fd, old->st_uid, old->st_gid);
        if (::fchmod(fd, old->st_mode & 07777) != 0) step = "setting the mode failed";
    }
    code = errno;
    // Renamed while still locked, so that no sweep takes the finished temporary first.
    if (step == nullptr && ::rename(temporary.c_str(), target.c_str()) != 0) {
        step = "renaming over the file failed";
        code = errno;
    }
    ::close(fd);
    if (step != nullptr) {
        ::unlink(temporary.c_str());
        remove_leftovers(folder_of(target));
        return fail(error, step, code);
    }
    sync_folder(folder_of(target));
    return true;
}

// The sign of life of a folder's lock holder: the folder's own times (a file made, renamed or removed) and the
// sizes and times of the temporaries in it (one being written).
struct FolderActivity {
    std::vector<long long> marks;
    bool operator==(const FolderActivity&) const = default;
};

FolderActivity activity_of(const fs::path& folder) {
    FolderActivity activity;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        activity.marks = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return activity;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temporary_name(entry->d_name)) continue;
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        activity.marks.insert(activity.marks.end(),
                              {static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
                               info.st_mtim.tv_sec, info.st_mtim.tv_nsec});
    }
    ::closedir(dir);
    return activity;
}

// One thread a folder waits in the kernel's queue for its lock, on a descriptor of its own, however many writes
// give up meanwhile: a later write joins the wait under way. When the lock comes, a write still waiting takes the
// locked descriptor (and closes it when done); with none waiting, the thread closes it, which lets the lock go.
struct FolderWait {
    fs::path folder;
    int fd = -1;
    int waiting = 0;     // writes waiting on this thread now
    bool ended = false;  // the thread's flock returned
    bool taken = false;  // a write took the locked descriptor
    int code = 0;        // flock's error, if it failed
};

struct FolderWaits {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::string, std::shared_ptr<FolderWait>> by_folder;
};

// Never destroyed: a waiter may still end while the process exits.
FolderWaits& folder_waits() {
    static FolderWaits* const w = new FolderWaits;
    return *w;
}

void wait_for_lock(const std::shared_ptr<FolderWait>& wait) {
    int code = 0;
    while (::flock(wait->fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        code = errno;
        break;
    }
    FolderWaits& waits = folder_waits();
    {
        const std::lock_guard lock(waits.mutex);
        wait->ended = true;
        wait->code = code;
        const auto found = waits.by_folder.find(wait->folder.native());
        if (found != waits.by_folder.end() && found->second == wait) waits.by_folder.erase(found);
        // Nobody to hand the lock to: it goes at once.
        if (wait->waiting == 0 || code != 0) {
            ::close(wait->fd);
            wait->fd = -1;
        }
    }
    waits.ended.notify_all();
}

// The folder's wait under way, or a new one; null with error when no thread or descriptor could be had.
std::shared_ptr<FolderWait> join_wait(FolderWaits& waits, const fs::path& folder, std::string& error) {
    const auto found = waits.by_folder.find(folder.native());
    if (found != waits.by_folder.end()) return found->second;
    auto wait = std::make_shared<FolderWait>();
    wait->folder = folder;
    wait->fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (wait->fd < 0) {
        fail(error, "opening the folder failed", errno);
        return nullptr;
    }
    try {
        std::thread(wait_for_lock, wait).detach();
    } catch (const std::system_error& e) {
        ::close(wait->fd);
        error = std::string("locking the folder failed: ") + e.what();
        return nullptr;
    }
    waits.by_folder.emplace(folder.native(), wait);
    return wait;
}

constexpr auto kActivityLook = std::chrono::milliseconds(200);

// Another process's lock is waited for while its holder is seen at work (its temporary grows, files come and go in
// the folder), up to kBusyLockLimit, and kLockLimit once it is seen doing nothing: a copy stopped while it writes must
// not stop this one's writes, nor its end, which waits for them, and a copy slowly writing is not a stopped copy.
// On success folder_fd is the descriptor that holds the lock (the caller's own one, or the waiter's, when the caller's
// is closed); on failure the caller's descriptor is still the caller's to close.
bool lock_folder(const fs::path& folder, int& folder_fd, std::chrono::steady_clock::time_point give_up_by,
                 std::string& error) {
    if (::flock(folder_fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(error, "locking the folder failed", errno);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto gave_up = [&] {
        error = "the folder's lock is held by another process; gave up after " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()) + " s";
        return false;
    };
    // The caller's limit has passed: no wait is joined for nothing.
    if (start >= give_up_by) return gave_up();
    auto quiet_since = start;
    FolderActivity seen = activity_of(folder);
    FolderWaits& waits = folder_waits();
    std::unique_lock lock(waits.mutex);
    for (;;) {
        std::shared_ptr<FolderWait> wait = join_wait(waits, folder, error);
        if (wait == nullptr) return false;
        ++wait->waiting;
        while (!wait->ended) {
            const auto now = Clock::now();
            if (now - quiet_since >= kLockLimit || now - start >= kBusyLockLimit || now >= give_up_by) break;
            waits.ended.wait_until(lock, std::min(now + kActivityLook, give_up_by));
            if (wait->ended) break;
            lock.unlock();
            FolderActivity activity = activity_of(folder);
            lock.lock();
            if (activity != seen) {
                seen = std::move(activity);
                quiet_since = Clock::now();
            }
        }
        --wait->waiting;
        if (!wait->ended) return gave_up();
        if (wait->code != 0) return fail(error, "locking the folder failed", wait->code);
        if (!wait->taken && wait->fd >= 0) {
            wait->taken = true;
            ::close(folder_fd);
            folder_fd = wait->fd;
            wait->fd = -1;
            return true;
        }
        // Another write of this process took that lock: this one tries again, at once or in a wait of its own.
        lock.unlock();
        const bool free = ::flock(folder_fd, LOCK_EX | LOCK_NB) == 0;
        lock.lock();
        if (free) return true;
    }
}

}  // namespace

ReadResult read(const fs::path& path, std::size_t max_bytes, Oversize oversize) {
    ReadResult result;
    sweep_once(folder_of(path));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int code = errno;
        struct stat link {};
        if ((code == ENOENT || code == ENOTDIR) && ::lstat(path.c_str(), &link) != 0) return result;
        result.status = ReadStatus::not_loaded;
        result.reason = code == ENOENT ? "dangling symbolic link" : "cannot open: " + errno_text(code);
        return result;
    }
    result.status = ReadStatus::not_loaded;
    if (!S_ISREG(info.st_mode)) {
        result.reason = "not a regular file";
        return result;
    }
    const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes && oversize == Oversize::refuse) {
        result.reason = too_large;
        result.too_large = true;
        return result;
    }
    // Non-blocking: what was swapped in for the file since the check is refused below, never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) {
            result.status = ReadStatus::absent;
        } else {
            result.reason = "cannot open: " + errno_text(code);
        }
        return result;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        result.reason = "not a regular file";
        return result;
    }
    // One byte past the cap tells a file that grew since the check.
    const std::size_t limit = max_bytes + 1 > max_bytes ? max_bytes + 1 : max_bytes;
    std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, limit), '\0');
    std::size_t got = 0;
    while (got < limit) {
        if (got == bytes.size()) bytes.resize(std::min(limit, bytes.size() * 2));
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            result.reason = "reading failed: " + errno_text(code);
            return result;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > max_bytes) {
        result.reason = too_large;
        result.too_large = true;
        if (oversize == Oversize::keep_head) {
            bytes.resize(max_bytes);
            result.bytes = std::move(bytes);
        }
        return result;
    }
    bytes.resize(got);
    result.status = ReadStatus::loaded;
    result.bytes = std::move(bytes);
    return result;
}

bool write(const fs::path& path, std::initializer_list<Piece> pieces, std::string& error, Target target) {
    if (path.empty() || !path.has_filename()) {
        error = "not a file name";
        return false;
    }
    sweep_once(folder_of(path));
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        const int code = errno;
        if (code != ENOENT) return fail(error, "checking the file failed", code);
        if (!write_replacing(path, nullptr, pieces, error)) return false;
        error.clear();
        return true;
    }
    fs::path resolved = path;
    if (S_ISLNK(link.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            const int code = errno;
            error = code == ENOENT ? "dangling symbolic link" : "following the link failed: " + errno_text(code);
            return false;
        }
        resolved = real;
        std::free(real);
    }
    struct stat old {};
    if (::stat(resolved.c_str(), &old) != 0) return fail(error, "checking the file failed", errno);
    bool ok = false;
    if (S_ISREG(old.st_mode)) {
        // What the process could not write in place it does not replace either.
        if (::faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0) {
            return fail(error, "not writable", errno);
        }
        ok = write_replacing(resolved, &old, pieces, error);
    } else if (target == Target::device_in_place && streams_in_place(old.st_mode)) {
        ok = write_in_place(resolved, pieces, error);
    } else if (S_ISDIR(old.st_mode)) {
        error = "a folder stands there";
    } else {
        error = target == Target::device_in_place && S_ISBLK(old.st_mode) ? kBlockDevice : "not a regular file";
    }
    if (ok) error.clear();
    return ok;
}

bool write(const fs::path& path, std::string_view bytes, std::string& error, Target target) {
    return write(path, {Piece{bytes.data(), bytes.size()}}, error, target);
}

bool update(const fs::path& path, std::size_t max_bytes, const Edit& edit, std::string& error,
            std::chrono::steady_clock::time_point give_up_by) {
    if (path.empty() || !path.has_filename()) {
        error = "not a file name";
        return false;
    }
    // The lock sits on the folder the file really lives in, so that every name for it shares one lock, and no
    // lock file is left beside the player's files.
    fs::path where = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        where = real;
        std::free(real);
    }
    int folder_fd = ::open(folder_of(where).c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (folder_fd < 0) return fail(error, "opening the folder failed", errno);
    if (!lock_folder(folder_of(where), folder_fd, give_up_by, error)) {
        ::close(folder_fd);
        return false;
    }
    const ReadResult now = read(path, max_bytes);
    bool ok = false;
    std::string next;
    if (now.status == ReadStatus::not_loaded) {
        error = "left alone, it was not loaded (" + now.reason + ")";
    } else if (edit(now, next, error)) {
        if (next.size() > max_bytes) {
            error = "left alone, the new content would be larger than " + std::to_string(max_bytes) + " bytes";
        } else {
            ok = write(path, next, error);
        }
    }
    ::close(folder_fd);
    return ok;
}

bool make_folder_of(const fs::path& path, std::string& error) {
    const fs::path folder = path.parent_path();
    int code = 0;
    struct stat info {};
    if (!folder.empty() && folder != folder.root_path() && ::mkdir(folder.c_str(), 0755) != 0) {
        code = errno;
        // Something there already: a folder (or a link to one) is what was asked for.
        if (code == EEXIST) code = ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    if (code != 0) return fail(error, ("making the folder " + folder.native() + " failed").c_str(), code);
    error.clear();
    return true;
}

bool is_temporary_name(std::string_view name) {
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (name.empty() || name[0] != '.' || mark == std::string_view::npos || mark < 2) return false;
    const std::string_view tail = name.substr(mark + kTemporaryMark.size());
    const std::size_t dash = tail.find('-');
    return dash != std::string_view::npos && all_digits(tail.substr(0, dash)) && all_digits(tail.substr(dash + 1));
}

std::size_t remove_leftovers(const fs::path& folder) {
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return 0;
    }
    // Listed first and removed afterwards, so removal never disturbs the listing.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (is_temporary_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    std::size_t removed = 0;
    for (const std::string& name : names) {
        const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        struct stat info {};
        bool leftover = false;
        if (fd >= 0) {
            // A writer holds its lock until the rename; a free lock means a dead or finished writer.
            leftover = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        } else if (errno == EACCES && ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(info.st_mode)) {
            // Unreadable to us: the writer's process id in the name decides.
            const std::string_view tail =
                std::string_view(name).substr(name.rfind(kTemporaryMark) + kTemporaryMark.size());
            const long pid = std::strtol(std::string(tail.substr(0, tail.find('-'))).c_str(), nullptr, 10);
            leftover = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        }
        if (leftover && ::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
        if (fd >= 0) ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace kestov::player_file
