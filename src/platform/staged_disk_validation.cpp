#include "platform/staged_disk_validation.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "kestov/zip_extract.hpp"

namespace tolvercast::platform {
namespace fs = std::filesystem;

namespace {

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
    if (copy.empty()) return text;
    for (std::size_t at = text.find(copy); at != std::string::npos; at = text.find(copy, at + name.size())) {
        text.replace(at, copy.size(), name);
    }
    return text;
}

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
    if (archive_seen && staged.size() > 1) return "Provide either one ZIP or the three disk images, not both";

    if (archive_seen) {
        std::string error;
        const fs::path import = store->reserve_import(error);
        if (import.empty()) return error.empty() ? "The disk import area could not be prepared" : error;
        std::vector<fs::path> extracted;
        if (!kestov::zip::extract_archive(archive, import, extracted, error, kDiskArchiveLimits)) {
            std::string ignored;
            store->discard_import(ignored);
            return error.empty() ? "The archive could not be read: " + archive_file->name
                                 : in_player_terms(error, archive, archive_file->name);
        }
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

    if (!all_filled(slots)) {
        std::string error = "All three images are required: Disk.1, Disk.2, and Disk.3";
        if (archive_seen) store->discard_import(error);
        return error;
    }

    std::string error;
    if (!validate_set(slots, error)) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const std::string name(kDiskNames[i]);
            error = in_player_terms(error, slots[i], archive_seen ? name + " in " + archive_file->name : name);
        }
        if (archive_seen) store->discard_import(error);
        return error;
    }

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
    if (!store->publish_import(slots, installed, error)) return error;
    return {};
}

}  // namespace tolvercast::platform
