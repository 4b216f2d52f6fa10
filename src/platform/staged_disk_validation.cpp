/*
 * Decides whether the files staged in the setup session form one complete disk set, either three
 * loose images or one ZIP holding them, and installs it if so. validate_staged_disks first sorts
 * each staged file into a disk slot by its exact name, or takes it as the single archive. An
 * archive is extracted into the store's import area, and its Disk.N files fill the slots by file
 * name. The filled set is checked by validate_set, loose images are copied into a fresh import
 * directory, and publish_import installs the import. Each refusal returns player-facing text, and
 * an empty string means success.
 */
#include "platform/staged_disk_validation.h"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <system_error>

#include "kestov/zip_extract.hpp"

namespace tolvercast::platform {
namespace fs = std::filesystem;

namespace {

// Gives the position of `name` in kDiskNames, compared exactly, so "disk.1" or "Disk.1.img"
// matches no disk; that position is the slot index used throughout.
std::optional<std::size_t> disk_index(const std::string& name) {
    for (std::size_t i = 0; i < kDiskNames.size(); ++i) {
        if (name == kDiskNames[i]) return i;
    }
    return std::nullopt;
}

// Texts of the archive reader and the digest name the file they read, which is a private copy (staged, or
// extracted into the import area): the player knows it by the name they picked.
std::string in_player_terms(std::string text, const fs::path& copy_path, const std::string& name) {
    const std::string copy = copy_path.native();
    // An empty copy path is found at every position, so the loop below would never end; the text
    // is returned as it is.
    if (copy.empty()) return text;
    // Each search resumes after the name just inserted, so a name that contains the copy path is
    // not replaced again. Example: copy "/d/disk-import/Disk.2" and name "Disk.2 in set.zip" turn
    // "cannot open file for SHA-256: /d/disk-import/Disk.2" into "cannot open file for SHA-256:
    // Disk.2 in set.zip".
    for (std::size_t at = text.find(copy); at != std::string::npos; at = text.find(copy, at + name.size())) {
        text.replace(at, copy.size(), name);
    }
    return text;
}

// Rounds down to whole mebibytes by the shift: 5242880 bytes gives "5 MB", and anything under
// 1048576 gives "0 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// The ZIP reader's refusal of the picked archive `name` in the player's words (the reader's own texts describe
// the format for developers). `copy` is the staged copy the reader was given.
std::string archive_refusal(const std::string& reason, const std::string& name, const fs::path& copy) {
    // True when the reader's text begins with any of the given prefixes.
    const auto says = [&reason](std::initializer_list<std::string_view> texts) {
        for (const std::string_view text : texts) {
            if (reason.starts_with(text)) return true;
        }
        return false;
    };
    std::error_code ec;
    // A zero-length copy is reported as empty whatever the reader said; if its size cannot be
    // read, ec is set and the prefix checks decide instead.
    if (fs::file_size(copy, ec) == 0 && !ec) return name + " is empty";
    if (says({"archive has no valid end record", "archive end record is truncated",
              "archive central directory is truncated", "archive central directory size does not match",
              "archive central directory entry is"})) {
        return name + " is not a ZIP archive";
    }
    if (says({"archives exceed the combined entry-count limit"})) return name + " holds too many files";
    if (says({"archive entry exceeds the expanded byte limit"})) {
        return name + " unpacks to more than " + megabytes(kDiskArchiveLimits.max_entry_bytes);
    }
    if (says({"archive exceeds the total expanded byte limit"})) {
        return name + " unpacks to more than " + megabytes(kDiskArchiveLimits.max_expanded_bytes);
    }
    if (says({"archive exceeds the compressed byte limit", "archives exceed the combined compressed byte limit"})) {
        return name + " is larger than " + megabytes(kDiskArchiveLimits.max_compressed_bytes);
    }
    if (says({"archive contains an unsafe path", "archive contains duplicate output paths",
              "archive path is both a file and a parent directory"})) {
        return name + " holds a file whose name is not allowed";
    }
    if (says({"ZIP64 archive", "multi-disk archives", "archive entry is encrypted"})) {
        return name + " uses a kind of ZIP this setup cannot read";
    }
    // These broad prefixes come after the specific ones above, because texts such as "archive
    // entry exceeds the expanded byte limit" and "archive entry is encrypted" also start with
    // "archive entry" and would otherwise be reported as damage.
    if (says({"archive entry", "archive local entry", "stored archive entry"})) return name + " is damaged";
    if (says({"could not open archive", "archive is not a regular file", "could not inspect archive size",
              "archive read"})) {
        return name + " could not be read";
    }
    // What is left concerns the import area, not the archive.
    return name + " could not be unpacked into this device's storage";
}

// True only when every slot holds a path; an empty path marks a disk not yet provided.
bool all_filled(const DiskPaths& slots) {
    for (const fs::path& slot : slots) {
        if (slot.empty()) return false;
    }
    return true;
}

}  // namespace

std::string validate_staged_disks(const DiskSelectionStore* store, const std::vector<setup_ui::StagedFile>& staged) {
    DiskPaths slots;
    const setup_ui::StagedFile* archive_file = nullptr;
    fs::path archive;
    bool archive_seen = false;
    for (const setup_ui::StagedFile& file : staged) {
        if (const std::optional<std::size_t> index = disk_index(file.name)) {
            // A second file with the same disk name is refused before anything is extracted.
            if (!slots[*index].empty()) return "Each disk image must be provided exactly once";
            slots[*index] = file.path;
        } else if (!file.archive) {
            return "The chosen files include something that is not part of the disk set: " + file.name;
        } else {
            if (archive_seen) return "Provide one archive, not two";
            archive_seen = true;
            archive = file.path;
            archive_file = &file;
        }
    }
    // An archive beside any other staged file is refused; a lone archive goes on to extraction.
    if (archive_seen && staged.size() > 1) return "Provide either one ZIP or the three disk images, not both";

    if (archive_seen) {
        std::string error;
        // reserve_import clears a leftover import area and the extractor's staging folder and
        // returns the import path, not yet created; an empty path means failure, with a fallback
        // text when the store gave none.
        const fs::path import = store->reserve_import(error);
        if (import.empty()) return error.empty() ? "The disk import area could not be prepared" : error;
        std::vector<fs::path> extracted;
        // Extraction is bounded by kDiskArchiveLimits. On refusal the partial import is discarded,
        // discard_import's own message is ignored, and the reader's text is put in the player's
        // terms.
        if (!kestov::zip::extract_archive(archive, import, extracted, error, kDiskArchiveLimits)) {
            std::string ignored;
            store->discard_import(ignored);
            return archive_refusal(error, archive_file->name, archive);
        }
        // Slots are filled by file name alone, so a Disk.1 in any subfolder counts, and a second
        // Disk.N anywhere in the archive is refused with the import discarded.
        for (const fs::path& path : extracted) {
            const std::string name = path.filename().string();
            const std::optional<std::size_t> index = disk_index(name);
            if (!index) continue;  // other files travel with the set
            if (!slots[*index].empty()) {
                std::string dropped;
                store->discard_import(dropped);
                return "The archive contains more than one " + name;
            }
            slots[*index] = path;
        }
    }

    // The import area is discarded only when an archive filled it; for loose images nothing has
    // been copied yet, and discard_import receives the message as its error text.
    if (!all_filled(slots)) {
        std::string error = "All three images are required: Disk.1, Disk.2, and Disk.3";
        if (archive_seen) store->discard_import(error);
        return error;
    }

    std::string error;
    // validate_set reports only the first failing disk. Its text may contain the checked path,
    // which is replaced by the disk name: "Disk.2" for a loose image, or "Disk.2 in set.zip" for
    // one from an archive.
    if (!validate_set(slots, error)) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const std::string name(kDiskNames[i]);
            error = in_player_terms(error, slots[i], archive_seen ? name + " in " + archive_file->name : name);
        }
        if (archive_seen) store->discard_import(error);
        return error;
    }

    // Loose images are copied into a fresh import directory, because publish_import refuses paths
    // outside the prepared import; each slot then points at its copy.
    if (!archive_seen) {
        const fs::path import = store->create_import_directory(error);
        if (import.empty()) return error;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const fs::path copy = import / kDiskNames[i];
            std::error_code ec;
            fs::copy_file(slots[i], copy, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                error = "The chosen image could not be stored: " + ec.message();
                store->discard_import(error);
                return error;
            }
            slots[i] = copy;
        }
    }

    DiskPaths installed;
    // publish_import moves the import into an install slot and records the selection; the
    // installed paths are not used here.
    if (!store->publish_import(slots, installed, error)) {
        store->discard_import(error);  // a refused publication leaves no copies behind
        return error;
    }
    // The empty string is the success signal the setup screen checks.
    return {};
}

}  // namespace tolvercast::platform
