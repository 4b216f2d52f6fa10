#pragma once
// Extraction of a whole ZIP archive into a new folder, through a staging
// folder that one rename publishes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "kestov/zip_catalog.hpp"
#include "kestov/zip_limits.hpp"
#include "kestov/zip_source.hpp"

namespace kestov::zip {

// Expanded bytes done so far and in total; may be empty.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Extracts into `destination`, which must not exist yet. On success
// `extracted` lists one path per file entry in directory order.
bool extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                     std::vector<std::filesystem::path>& extracted, std::string& error, ExtractionLimits limits);
bool extract_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& destination,
                     std::vector<std::filesystem::path>& extracted, std::string& error, ExtractionLimits limits);

// `staged` fills "<destination>.kestov-stage" and renames it into place;
// `unpublished` writes straight into the destination.
enum class Publication { staged = 0, unpublished = 1 };

namespace detail {

bool extract_archive_reader(ArchiveReader& reader, const std::filesystem::path& destination,
                            std::vector<std::filesystem::path>& extracted, std::string& error, ExtractionLimits limits);
bool extract_entries(ArchiveReader& reader, const std::vector<Entry>& entries, const std::filesystem::path& destination,
                     std::vector<std::filesystem::path>& extracted, std::string& error, Publication publication,
                     const ProgressCallback& progress);
bool write_entries(ArchiveReader& reader, const std::vector<Entry>& entries, const std::filesystem::path& root,
                   const ProgressCallback& progress, std::string& error);
bool notify_progress(const ProgressCallback& progress, std::uint64_t done, std::uint64_t total, std::string& error);
void discard_extraction(const std::filesystem::path& root, std::string& error);

// Moves folder `from` to `to` unless something exists at `to`, even something
// that appeared a moment ago. The fallback serves file systems without
// RENAME_NOREPLACE: it claims `to` with mkdir, then renames over its own
// empty folder.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
std::error_code rename_no_replace_fallback(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace detail
}  // namespace kestov::zip
