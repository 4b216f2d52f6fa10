/*
 * Extracts a ZIP archive, from a file or from memory, into a directory that must not yet exist.
 * extract_archive_reader lists the entries with a fresh Budget. extract_entries then writes them
 * into a staging directory beside the destination and renames it into place without replacing
 * anything, so the destination appears only once complete, and any failure removes what was
 * written. write_entries and write_file_entry stream each file through stream_entry and report
 * progress in roughly one-percent steps, and callback exceptions become error text.
 */
#include "kestov/zip_extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>

#include "kestov/zip_unpack.hpp"

namespace kestov::zip {

namespace fs = std::filesystem;

namespace detail {

namespace {

// Path texts in errors may carry entry names; no raw control bytes go out.
std::string path_text(const fs::path& path) { return printable_name(path.native()); }

// "/out/data" gives "/out/data.kestov-stage", in the same parent directory as the destination.
fs::path staging_path(const fs::path& destination) {
    fs::path staging = destination;
    staging += ".kestov-stage";
    return staging;
}

bool write_file_entry(ArchiveReader& reader, const Entry& entry, const fs::path& target,
                      const ProgressCallback& progress, std::uint64_t total, std::uint64_t step, std::uint64_t& written,
                      std::uint64_t& next, std::string& error) {
    std::error_code ec;
    const fs::path parent = target.parent_path();
    // Parent folders are created for each file, since an archive need not list a file's folders
    // before the file itself.
    fs::create_directories(parent, ec);
    if (ec) {
        error = "could not create extracted archive directory: " + path_text(parent);
        return false;
    }
    std::ofstream file(target, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        error = "could not create extracted archive file: " + path_text(target);
        return false;
    }
    std::string progress_error;
    // Each run is written, added to written, and reported once written reaches next; reports stop
    // below total because write_entries sends the final one. A failed callback leaves its reason
    // in progress_error, and the sink returns false.
    const EntrySink sink = [&](std::span<const std::uint8_t> run) {
        file.write(reinterpret_cast<const char*>(run.data()), static_cast<std::streamsize>(run.size()));
        if (file.fail() || file.bad()) return false;
        written += run.size();
        if (written >= next && written < total) {
            if (!notify_progress(progress, written, total, progress_error)) return false;
            next = written + step;
        }
        return true;
    };
    if (!stream_entry(reader, entry, sink, error)) {
        // When the callback was the cause, its message replaces error.
        if (!progress_error.empty()) error = progress_error;
        return false;
    }
    // Buffered data is flushed at close, so a write failure may surface only here.
    file.close();
    if (file.fail() || file.bad()) {
        error = "could not finish extracted archive file: " + path_text(target);
        return false;
    }
    return true;
}

}  // namespace

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the kernel refuse when to exists. ENOSYS or EINVAL means the call or
    // flag is unavailable on this kernel or filesystem, so the fallback is tried instead. An empty
    // error_code means success.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int failure = errno;
    if (failure == ENOSYS || failure == EINVAL) return rename_no_replace_fallback(from, to);
    return {failure, std::generic_category()};
}

std::error_code rename_no_replace_fallback(const fs::path& from, const fs::path& to) {
    // mkdir fails if anything is there; renaming a folder over an empty folder
    // replaces only that empty folder, which is ours.
    if (::mkdir(to.c_str(), 0700) != 0) return {errno, std::generic_category()};
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    const int failure = errno;
    ::rmdir(to.c_str());  // only succeeds while the folder is still our empty one
    return {failure, std::generic_category()};
}

// An empty callback is skipped, and any exception is caught and turned into error text so that
// none escapes the extraction.
bool notify_progress(const ProgressCallback& progress, std::uint64_t done, std::uint64_t total, std::string& error) {
    if (!progress) return true;
    try {
        progress(done, total);
    } catch (const std::exception& exception) {
        error = std::string("archive extraction progress callback failed: ") + exception.what();
        return false;
    } catch (...) {
        error = "archive extraction progress callback failed";
        return false;
    }
    return true;
}

// Appends to error so that the original reason is kept.
void discard_extraction(const fs::path& root, std::string& error) {
    std::error_code ec;
    fs::remove_all(root, ec);
    if (ec) error += "; additionally could not remove extraction directory: " + path_text(root);
}

bool write_entries(ArchiveReader& reader, const std::vector<Entry>& entries, const fs::path& root,
                   const ProgressCallback& progress, std::string& error) {
    std::uint64_t total = 0;
    for (const Entry& entry : entries) total += entry.expanded_size;
    // Progress is reported about every 1% of the expanded total, or every byte when the total is
    // under 200: a total of 5000 gives step 50, with reports at 0, at or past 50, 100 and so on,
    // and at 5000.
    const std::uint64_t step = total < 200 ? 1 : total / 100;
    std::uint64_t next = step;
    std::uint64_t written = 0;

    if (!notify_progress(progress, 0, total, error)) return false;
    for (const Entry& entry : entries) {
        // Names are joined under root as they stand; they are expected to have passed safe_name in
        // entries, which keeps them relative and free of "..".
        const fs::path target = root / entry.name;
        if (is_directory_entry(entry)) {
            std::error_code ec;
            fs::create_directories(target, ec);
            if (ec) {
                error = "could not create extracted archive directory: " + path_text(target);
                return false;
            }
            continue;
        }
        if (!write_file_entry(reader, entry, target, progress, total, step, written, next, error)) return false;
    }
    return notify_progress(progress, total, total, error);
}

bool extract_entries(ArchiveReader& reader, const std::vector<Entry>& entries, const fs::path& destination,
                     std::vector<fs::path>& extracted, std::string& error, Publication publication,
                     const ProgressCallback& progress) {
    fs::path parent = destination.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    // fs::status follows symlinks, so a parent given as a link to a directory is accepted.
    if (!fs::is_directory(fs::status(parent, ec)) || ec) {
        error = "extraction destination parent does not exist: " + path_text(parent);
        return false;
    }

    // symlink_status does not follow links, so even a dangling link at destination counts as
    // existing; a missing path is the expected case and not an error.
    const fs::file_status destination_status = fs::symlink_status(destination, ec);
    if (ec && destination_status.type() != fs::file_type::not_found) {
        error = "could not inspect extraction destination";
        return false;
    }
    if (fs::exists(destination_status)) {
        error = "extraction destination already exists";
        return false;
    }

    // Without staging, files go straight into destination, which is then also what a failure
    // removes.
    const fs::path staging = publication == Publication::staged ? staging_path(destination) : destination;
    const fs::file_status staging_status = fs::symlink_status(staging, ec);
    if (fs::exists(staging_status)) {
        error = "extraction staging path already exists: " + path_text(staging);
        return false;
    }
    if (ec && staging_status.type() != fs::file_type::not_found) {
        error = "could not inspect extraction staging path";
        return false;
    }

    // create_directory returns false if something appeared at staging after the check above.
    if (!fs::create_directory(staging, ec) || ec) {
        error = "could not create extraction staging directory: " + path_text(staging);
        return false;
    }

    if (!write_entries(reader, entries, staging, progress, error)) {
        discard_extraction(staging, error);
        return false;
    }

    // The rename also fails if destination appeared in the meantime; a non-empty error_code
    // signals the failure.
    if (publication == Publication::staged && rename_no_replace(staging, destination)) {
        error = "could not publish extracted archive: " + path_text(destination);
        discard_extraction(staging, error);
        return false;
    }

    // extracted is set only on success and lists the file entries under destination, not under
    // staging, in directory order.
    std::vector<fs::path> files;
    for (const Entry& entry : entries) {
        if (!is_directory_entry(entry)) files.push_back(destination / entry.name);
    }
    extracted = std::move(files);
    return true;
}

bool extract_archive_reader(ArchiveReader& reader, const fs::path& destination, std::vector<fs::path>& extracted,
                            std::string& error, ExtractionLimits limits) {
    Budget budget;
    std::vector<Entry> listed;
    if (!entries(reader, listed, limits, budget, error) ||
        !extract_entries(reader, listed, destination, extracted, error, Publication::staged, {})) {
        return false;
    }
    error.clear();
    return true;
}

}  // namespace detail

bool extract_archive(const fs::path& archive, const fs::path& destination, std::vector<fs::path>& extracted,
                     std::string& error, ExtractionLimits limits) {
    // The file reader is opened under limits, while the span reader needs no opening step.
    detail::FileArchive reader;
    if (!reader.open(archive, limits, error)) return false;
    return detail::extract_archive_reader(reader, destination, extracted, error, limits);
}

bool extract_archive(std::span<const std::uint8_t> archive, const fs::path& destination,
                     std::vector<fs::path>& extracted, std::string& error, ExtractionLimits limits) {
    detail::SpanArchive reader(archive);
    return detail::extract_archive_reader(reader, destination, extracted, error, limits);
}

}  // namespace kestov::zip
