#pragma once
// Installing from a ZIP archive: extract it and find the one file wanted,
// by name or by content (looking one level into a nested ZIP).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestov/zip_catalog.hpp"
#include "kestov/zip_extract.hpp"
#include "kestov/zip_limits.hpp"

namespace kestov::zip {

using PathMatcher = std::function<bool(const std::filesystem::path&)>;
// Receives an entry's raw name and its whole expanded data.
using ContentMatcher = std::function<bool(std::string_view name, std::span<const std::uint8_t> data)>;

bool extract_install(const std::filesystem::path& archive, const std::filesystem::path& destination,
                     std::string_view executable_name, std::filesystem::path& installed, std::string& error,
                     ExtractionLimits limits);
bool extract_install_unpublished(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                 std::string_view executable_name, std::filesystem::path& installed, std::string& error,
                                 ExtractionLimits limits, const ProgressCallback& progress);
bool find_unique_file(const std::vector<std::filesystem::path>& paths, const PathMatcher& matcher,
                      std::filesystem::path& found, std::string& error);
bool extract_unique_install(const std::filesystem::path& archive, const std::filesystem::path& destination,
                            const ContentMatcher& matcher, std::filesystem::path& installed, std::string& error,
                            ExtractionLimits limits);
bool extract_unique_install(std::span<const std::uint8_t> archive, const std::filesystem::path& destination,
                            const ContentMatcher& matcher, std::filesystem::path& installed, std::string& error,
                            ExtractionLimits limits);

struct InstallPaths {
    const std::filesystem::path& archive;
    const std::filesystem::path& destination;
};

struct Candidate {
    const detail::Entry* entry = nullptr;
    bool nested = false;
};

namespace detail {

bool extract_install_impl(InstallPaths paths, std::string_view executable_name, std::filesystem::path& installed,
                          std::string& error, ExtractionLimits limits, Publication publication,
                          const ProgressCallback& progress);
// True for a name ending in .zip (any case) or data that starts like a ZIP.
bool zip_candidate(const Entry& entry, std::span<const std::uint8_t> data);
bool match_content(const ContentMatcher& matcher, const Entry& entry, std::span<const std::uint8_t> data,
                   Candidate& candidate, bool nested, std::string& error);
bool extract_unique_install_impl(ArchiveReader& reader, const std::filesystem::path& destination,
                                 const ContentMatcher& matcher, std::filesystem::path& installed, std::string& error,
                                 const ExtractionLimits& limits);

}  // namespace detail
}  // namespace kestov::zip
