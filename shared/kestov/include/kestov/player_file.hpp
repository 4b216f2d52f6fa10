// A player's file read and written whole: settings, profiles, savestates, remembered selections, dumps.
//
// Reading never waits on a FIFO or device and never takes more than a cap, and it tells a missing file from one
// that is there but could not be taken, so that a caller never writes a shorter file over one it did not read.
// Writing goes to a temporary file beside the target (created exclusively, never through a link), is synced and
// renamed over the target, so a failed write (full disk, file-size limit, a kill) leaves the old file whole.
// A symbolic link at the target is written through and stays a link. Temporaries left by a killed writer carry
// one recognisable name that no player's file is given (hidden, with the module's own mark) and are removed the
// first time the process reads or writes in their folder, and after a failed write. Processes that change a file
// by reading, editing and writing it take an advisory lock on its folder first, so that two of them never write
// from the same old content.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestov::player_file {

enum class ReadStatus {
    absent,      // nothing at the path
    loaded,      // bytes hold the whole file
    not_loaded,  // something is there but was not taken; reason says why
};

struct ReadResult {
    ReadStatus status = ReadStatus::absent;
    std::string bytes;
    std::string reason;      // "not a regular file", "larger than 4095 bytes", "cannot open: Permission denied", ...
    bool too_large = false;  // not_loaded because it holds more than the cap
};

enum class Oversize {
    refuse,     // a file over the cap gives no bytes
    keep_head,  // a file over the cap is still not_loaded (too_large), but bytes hold its first max_bytes
};

// Reads the regular file at path whole when it holds at most max_bytes. A symbolic link is followed; a dangling
// one is not_loaded.
ReadResult read(const std::filesystem::path& path, std::size_t max_bytes, Oversize oversize = Oversize::refuse);

// One run of bytes of a file written from several places.
struct Piece {
    const void* data;
    std::size_t size;
};

enum class Target {
    regular_only,     // something other than a regular file at the path is refused
    device_in_place,  // a character device or FIFO at the path is written in place (dumps); a block device or a
                      // folder is refused
};

// Writes the pieces, in order, as the whole new content of path. The new file takes the old file's mode (and
// owner, where allowed), else 0666 less the umask. False with error naming the failed step and errno's text;
// the old file is then as it was and no temporary is left.
bool write(const std::filesystem::path& path, std::initializer_list<Piece> pieces, std::string& error,
           Target target = Target::regular_only);
bool write(const std::filesystem::path& path, std::string_view bytes, std::string& error,
           Target target = Target::regular_only);

// Changes the file as it is now: under an advisory lock on its folder that every process using this call takes,
// reads it (as read() with max_bytes), hands what was read to edit, and writes what edit put into next. A file
// that is there but was not loaded is never written over; edit may refuse too (false, with its reason in error);
// a next larger than max_bytes is refused, since no reader would take it. The lock is waited for while its holder
// is seen at work in the folder (its temporary grows, files are made or renamed), 30 s at most, and 3 s once the
// holder is seen doing nothing (a process stopped while it holds it delays the write, never blocks it): then false
// with error naming the lock; and never past give_up_by (a caller's own limit over several calls: at or before now,
// the lock is only tried). However many calls give up, one thread and one descriptor a folder wait on in the
// background, and a later call joins that wait; the lock it gets goes at once when no call waits for it any more.
// False with error saying why.
using Edit = std::function<bool(const ReadResult& now, std::string& next, std::string& error)>;
bool update(const std::filesystem::path& path, std::size_t max_bytes, const Edit& edit, std::string& error,
            std::chrono::steady_clock::time_point give_up_by = std::chrono::steady_clock::time_point::max());

// Makes the folder path goes in (one level, 0755 less the umask) unless a folder stands there. False with error
// naming the folder and errno's text ("making the folder logs failed: Permission denied"), so that a write's error
// names that cause rather than the temporary file that then cannot be created.
bool make_folder_of(const std::filesystem::path& path, std::string& error);

// True for the names this module gives its temporaries: ".<name>.kestov-partial-<pid>-<count>".
bool is_temporary_name(std::string_view name);

// Removes the temporaries in folder that no live writer holds; returns how many went. Never follows a link.
std::size_t remove_leftovers(const std::filesystem::path& folder);

}  // namespace kestov::player_file
