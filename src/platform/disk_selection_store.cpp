#include "platform/disk_selection_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "kestov/player_file.hpp"

namespace tolvercast::platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSelectionFile = "disk-selection.txt";
constexpr const char* kImportFolder = "disk-import";
constexpr const char* kImportStaging = "disk-import.kestov-stage";
// Beside a slot: its previous content while a new set is published into it.
constexpr const char* kRetiredSuffix = ".retired";

// Three full lines of the longest accepted path; anything longer is not a selection file.
constexpr std::size_t kMaxSelectionBytes = 3 * (detail::kMaxSelectionPath + 1);

bool unusable_line(const std::string& text) {
    return text.empty() || text.find('\n') != std::string::npos || text.find('\r') != std::string::npos;
}

}  // namespace

namespace detail {

void discard_path(const fs::path& path, std::string& error) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return;
    if (!error.empty()) error += "; ";
    error += "could not clear " + path.native();
}

bool inside(const fs::path& path, const fs::path& folder) {
    // Normalised first (still without touching the file system), so that "slot/x/../../other" is not taken
    // for a path inside "slot".
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    if (relative.empty() || relative.has_root_directory()) return false;
    return *relative.begin() != "..";
}

bool parse_selection(std::string_view text, DiskPaths& out) {
    DiskPaths lines;
    std::size_t pos = 0;
    for (fs::path& line : lines) {
        if (pos >= text.size()) return false;
        const std::size_t end = text.find('\n', pos);
        const std::string_view taken =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (taken.empty() || taken.size() > kMaxSelectionPath) return false;
        // A zero byte would end the path early for the system, which would then name another file than the text.
        if (taken.find('\0') != std::string_view::npos) return false;
        line = std::string(taken);
    }
    if (pos < text.size()) return false;
    out = std::move(lines);
    return true;
}

}  // namespace detail

DiskSelectionStore::DiskSelectionStore(fs::path data_directory) : data_directory_(std::move(data_directory)) {}

fs::path DiskSelectionStore::import_directory() const { return data_directory_ / kImportFolder; }

void DiskSelectionStore::discard_import(std::string& error) const {
    detail::discard_path(import_directory(), error);
    detail::discard_path(data_directory_ / kImportStaging, error);
}

fs::path DiskSelectionStore::reserve_import(std::string& error) const {
    std::error_code ec;
    fs::create_directories(data_directory_, ec);
    if (ec || !fs::is_directory(data_directory_, ec)) {
        error = "The application data directory is unavailable";
        return {};
    }
    discard_import(error);
    if (!error.empty()) return {};
    return import_directory();
}

fs::path DiskSelectionStore::create_import_directory(std::string& error) const {
    const fs::path reserved = reserve_import(error);
    if (reserved.empty()) return {};
    std::error_code ec;
    fs::create_directories(reserved, ec);
    if (!ec) {
        std::error_code kind;
        if (fs::is_directory(reserved, kind)) return reserved;
    }
    error = "The disk import area could not be created: " + (ec ? ec.message() : std::string("not a directory"));
    return {};
}

bool DiskSelectionStore::read(DiskPaths& out) const {
    const kestov::player_file::ReadResult text =
        kestov::player_file::read(data_directory_ / kSelectionFile, kMaxSelectionBytes);
    if (text.status != kestov::player_file::ReadStatus::loaded) return false;
    return detail::parse_selection(text.bytes, out);
}

fs::path DiskSelectionStore::inactive_slot(std::string& /*error*/) const {
    const fs::path first = data_directory_ / kSlots[0];
    DiskPaths current;
    if (!read(current)) return first;
    bool in_first = false;
    bool in_second = false;
    for (const fs::path& path : current) {
        in_first = in_first || detail::inside(path, first);
        in_second = in_second || detail::inside(path, data_directory_ / kSlots[1]);
    }
    // A selection naming both slots was edited by hand: no slot is free of it, so the install takes the first and
    // publish_import keeps that slot's files aside until the new selection is written.
    return in_first && !in_second ? data_directory_ / kSlots[1] : first;
}

bool DiskSelectionStore::persist(const DiskPaths& paths, std::string& error) const {
    std::string text;
    for (const fs::path& path : paths) {
        if (unusable_line(path.native())) {
            error = "Disk paths must not contain line breaks";
            return false;
        }
        text += path.native() + '\n';
    }
    std::string failure;
    if (kestov::player_file::write(data_directory_ / kSelectionFile, text, failure)) return true;
    // The texts callers know, with the step and the system's reason after them.
    if (failure.starts_with("writing") || failure.starts_with("syncing") || failure.starts_with("setting")) {
        error = "Could not finish the disk selection: " + failure;
    } else if (failure.starts_with("renaming") || failure.starts_with("a folder") || failure.starts_with("not a") ||
               failure.starts_with("dangling")) {
        error = "Could not publish the disk selection: " + failure;
    } else {
        error = "Could not stage the disk selection: " + failure;
    }
    return false;
}

bool DiskSelectionStore::persist_direct(const DiskPaths& paths, std::string& error) const {
    return persist(paths, error);
}

bool DiskSelectionStore::publish_import(const DiskPaths& extracted, DiskPaths& out, std::string& error) const {
    const fs::path import = import_directory();
    DiskPaths relative;
    for (std::size_t i = 0; i < extracted.size(); ++i) {
        std::error_code ec;
        const fs::file_status kind = fs::status(extracted[i], ec);
        if (!detail::inside(extracted[i], import) || ec || !fs::is_regular_file(kind)) {
            error = "An extracted disk is missing or outside the prepared import";
            return false;
        }
        relative[i] = extracted[i].lexically_normal().lexically_relative(import.lexically_normal());
    }
    const fs::path target = inactive_slot(error);
    if (!error.empty()) return false;
    // The slot's old content is moved aside, not deleted, until the new selection is written: the selection in
    // use may name files in it (a hand-edited one naming both slots does).
    fs::path retired = target;
    retired += kRetiredSuffix;
    detail::discard_path(retired, error);  // left by an install that was cut short
    if (!error.empty()) return false;
    std::error_code ec;
    const bool had_target = fs::exists(fs::symlink_status(target, ec));
    if (had_target) {
        fs::rename(target, retired, ec);
        if (ec) {
            error = "Could not publish the validated disk import";
            return false;
        }
    }
    const auto restore = [&] {
        if (!had_target) return;
        std::error_code back;
        fs::rename(retired, target, back);
        if (back) error += "; could not restore " + target.native();
    };
    fs::rename(import, target, ec);
    if (ec) {
        error = "Could not publish the validated disk import";
        restore();
        return false;
    }
    DiskPaths installed;
    for (std::size_t i = 0; i < relative.size(); ++i) installed[i] = target / relative[i];
    if (!persist(installed, error)) {
        detail::discard_path(target, error);
        restore();
        return false;
    }
    std::string ignored;  // the set is in place; a retired folder left here goes at the next install
    detail::discard_path(retired, ignored);
    out = std::move(installed);
    return true;
}

bool committed_disks(const fs::path& data_directory, DiskPaths& out, std::string& error) {
    const DiskSelectionStore store(data_directory);
    DiskPaths paths;
    if (!store.read(paths)) return false;
    if (!validate_set(paths, error)) return false;
    out = std::move(paths);
    return true;
}

}  // namespace tolvercast::platform
