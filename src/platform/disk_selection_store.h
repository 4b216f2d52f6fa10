// The player's installed disk set in the private data folder: the selection file "disk-selection.txt" (three
// lines, the installed Disk.1, Disk.2, Disk.3), two install slots that take turns so that the set in use is never
// touched while a new one is installed, and the import area where a new set is prepared before it is published
// into a slot. Main thread only; every operation is const and reports failures as a false or empty result and a
// text in `error`, which callers pass in empty.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/disk_identity.h"

namespace tolvercast::platform {

inline constexpr std::array<std::string_view, 2> kSlots = {"disk-set-a", "disk-set-b"};

class DiskSelectionStore {
public:
    explicit DiskSelectionStore(std::filesystem::path data_directory);

    const std::filesystem::path& data_directory() const { return data_directory_; }

    std::filesystem::path import_directory() const;

    // Clears the import area and the extractor's staging folder beside it; each failure appends its text.
    void discard_import(std::string& error) const;

    // Makes the data folder and clears the import area: its path (not yet created), or an empty path.
    std::filesystem::path reserve_import(std::string& error) const;

    // As reserve_import, then creates the import area empty.
    std::filesystem::path create_import_directory(std::string& error) const;

    // The remembered set; false for a missing file or any deviation from the format. `out` changes only on
    // success.
    bool read(DiskPaths& out) const;

    // The slot to install into: the one the selection does not name; the first slot when the selection is
    // missing, names neither slot or names both. Never fails; `error` is left alone.
    std::filesystem::path inactive_slot(std::string& error) const;

    // Writes the selection whole: a temporary file renamed over the old one.
    bool persist(const DiskPaths& paths, std::string& error) const;
    bool persist_direct(const DiskPaths& paths, std::string& error) const;

    // Moves the prepared import area into the inactive slot and remembers the images there; `out` receives
    // their new paths. What the slot held stays beside it ("<slot>.retired") until the new selection is written
    // and is put back on any failure, so the selection in use never loses a file.
    bool publish_import(const DiskPaths& extracted, DiskPaths& out, std::string& error) const;

private:
    std::filesystem::path data_directory_;
};

// The remembered set of `data_directory`, tested again. `out` changes only on success; a missing or malformed
// selection gives false with `error` untouched.
bool committed_disks(const std::filesystem::path& data_directory, DiskPaths& out, std::string& error);

namespace detail {

// The longest path text the selection file holds on a line (PATH_MAX less its terminating zero).
inline constexpr std::size_t kMaxSelectionPath = 4095;

// Removes a path and everything below it; a failure appends "could not clear <path>" after "; ".
void discard_path(const std::filesystem::path& path, std::string& error);

// Lexical only: whether `path` is `folder` or lies below it.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The selection file's format: three non-empty lines, each ended by a line feed (the third may lack it) and
// nothing after. Lines are kept verbatim; a line with a zero byte or longer than kMaxSelectionPath is refused.
bool parse_selection(std::string_view text, DiskPaths& out);

}  // namespace detail

}  // namespace tolvercast::platform
