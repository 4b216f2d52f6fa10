/*
 * Installs an executable, or a file picked by its content, from a ZIP archive into a destination
 * folder. Failure is reported as false, with a message in error. extract_install_impl checks by
 * name that exactly one non-directory entry ends in the executable name, then extracts the whole
 * archive and picks that file from the written paths. extract_unique_install_impl instead unpacks
 * every entry into memory and shows it to a ContentMatcher; one ZIP nested one level deep is
 * allowed, and its entries are matched too. The single accepted entry decides whether the outer or
 * the nested archive is extracted, and listing both levels draws on one shared Budget.
 */
#include "kestov/zip_install.hpp"

#include <exception>
#include <optional>

#include "kestov/zip_unpack.hpp"

namespace kestov::zip {

namespace fs = std::filesystem;

namespace detail {

namespace {

// Text after the last slash, or the whole name when there is none: "bin/tool" gives "tool", and
// "dir/" gives an empty view.
std::string_view last_component(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The nested archive of the outer one: its bytes and its entries.
struct NestedArchive {
    std::string outer_name;
    // Its own copy of the nested ZIP's bytes, because the caller's buffer is overwritten by the
    // next entry; the SpanArchive readers built over it need it to stay alive until extraction
    // ends.
    std::vector<std::uint8_t> bytes;
    // Filled by scan_nested and later handed to extract_entries, so an accepted Candidate may
    // point into this vector.
    std::vector<Entry> entries;
};

// Lists the nested archive and shows each of its file entries to the matcher.
bool scan_nested(NestedArchive& nested, const ContentMatcher& matcher, const ExtractionLimits& limits, Budget& budget,
                 Candidate& candidate, std::string& error) {
    SpanArchive reader(nested.bytes);
    // Listing charges the same budget the outer archive used, so the limits cover both levels
    // together.
    if (!entries(reader, nested.entries, limits, budget, error)) return false;
    std::vector<std::uint8_t> data;
    for (const Entry& entry : nested.entries) {
        // Every entry is unpacked before the directory check, directories included, so a corrupt
        // directory entry also fails the scan.
        if (!unpack_entry(reader, entry, data, error)) return false;
        if (is_directory_entry(entry)) continue;
        // Checked before the matcher, so a ZIP inside the nested ZIP is never offered to it.
        if (zip_candidate(entry, data)) {
            error = "archive contains a ZIP nested more than one level deep: " + printable_name(entry.name);
            return false;
        }
        // nested is true so that, if this entry is accepted, the caller extracts the inner archive
        // instead of the outer one.
        if (!match_content(matcher, entry, data, candidate, true, error)) return false;
    }
    return true;
}

}  // namespace

bool extract_install_impl(InstallPaths paths, std::string_view executable_name, fs::path& installed, std::string& error,
                          ExtractionLimits limits, Publication publication, const ProgressCallback& progress) {
    FileArchive reader;
    Budget budget;
    std::vector<Entry> listed;
    // Either failure returns with error already set by the callee; listing is not attempted when
    // open fails.
    if (!reader.open(paths.archive, limits, error) || !entries(reader, listed, limits, budget, error)) return false;

    std::size_t matches = 0;
    // Only names are compared, so a missing or ambiguous executable is rejected before anything is
    // written; "a/tool" and "b/tool" together count as two.
    for (const Entry& entry : listed) {
        if (!is_directory_entry(entry) && equal_name(last_component(entry.name), executable_name)) ++matches;
    }
    if (matches == 0) {
        error = "archive does not contain the required executable";
        return false;
    }
    if (matches > 1) {
        error = "archive contains more than one matching executable";
        return false;
    }

    std::vector<fs::path> files;
    // Every entry is extracted, not just the executable; publication and progress pass through
    // unchanged.
    if (!extract_entries(reader, listed, paths.destination, files, error, publication, progress)) return false;
    for (const fs::path& file : files) {
        // The first extracted path whose file name matches becomes installed, and the loop stops
        // there.
        if (equal_name(file.filename().native(), executable_name)) {
            installed = file;
            break;
        }
    }
    // A successful return always leaves error empty.
    error.clear();
    return true;
}

bool zip_candidate(const Entry& entry, std::span<const std::uint8_t> data) {
    const fs::path component{std::string(last_component(entry.name))};
    // A .zip extension on the last name component, or a leading ZIP signature, makes an entry a
    // nested archive. 'P','K',3,4 opens a local file header, and 'P','K',5,6 is the end record
    // that an empty archive consists of.
    if (equal_name(component.extension().native(), ".zip")) return true;
    return data.size() >= 4 && data[0] == 'P' && data[1] == 'K' &&
           ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6));
}

bool match_content(const ContentMatcher& matcher, const Entry& entry, std::span<const std::uint8_t> data,
                   Candidate& candidate, bool nested, std::string& error) {
    bool accepted = false;
    try {
        // Only std::exception is caught and turned into an error naming the entry; any other throw
        // leaves this function.
        accepted = matcher(entry.name, data);
    } catch (const std::exception& exception) {
        error = "content matcher failed for " + printable_name(entry.name) + ": " + exception.what();
        return false;
    }
    if (!accepted) return true;
    // Scanning goes on after the first acceptance, so a second accepted entry at either level
    // fails the install instead of being ignored.
    if (candidate.entry != nullptr) {
        error = "more than one archive entry matched the required content identity";
        return false;
    }
    // Stores a pointer into the caller's entry vector, which must not change until extraction has
    // used it.
    candidate = Candidate{&entry, nested};
    return true;
}

bool extract_unique_install_impl(ArchiveReader& reader, const fs::path& destination, const ContentMatcher& matcher,
                                 fs::path& installed, std::string& error, const ExtractionLimits& limits) {
    // An empty matcher is rejected before the archive is read at all.
    if (!matcher) {
        error = "archive content matcher is empty";
        return false;
    }
    Budget budget;
    std::vector<Entry> outer;
    if (!entries(reader, outer, limits, budget, error)) return false;

    Candidate candidate;
    std::optional<NestedArchive> nested;
    std::vector<std::uint8_t> data;
    // data is reused for every entry, so at any time memory holds one expanded entry plus at most
    // one nested ZIP.
    for (const Entry& entry : outer) {
        if (!unpack_entry(reader, entry, data, error)) return false;
        if (is_directory_entry(entry)) continue;
        // A nested ZIP is scanned instead of being offered to the matcher itself, and a second one
        // fails the install.
        if (zip_candidate(entry, data)) {
            if (nested) {
                error = "archive contains more than one nested ZIP";
                return false;
            }
            // The bytes are copied out of data because the next unpacked entry overwrites it.
            nested.emplace(NestedArchive{entry.name, data, {}});
            std::string inner_error;
            // inner_error gets the nested archive's name as a prefix, so the message shows which
            // level failed.
            if (!scan_nested(*nested, matcher, limits, budget, candidate, inner_error)) {
                error = "nested ZIP " + printable_name(entry.name) + ": " + inner_error;
                return false;
            }
            continue;
        }
        if (!match_content(matcher, entry, data, candidate, false, error)) return false;
    }
    if (candidate.entry == nullptr) {
        error = "no archive entry matched the required content identity";
        return false;
    }

    std::vector<fs::path> files;
    // Only the archive holding the accepted entry is written. If it was nested, its whole contents
    // go to destination and no outer entry is written; otherwise every outer entry is written, the
    // nested ZIP file included.
    if (candidate.nested) {
        SpanArchive nested_reader(nested->bytes);
        if (!extract_entries(nested_reader, nested->entries, destination, files, error, Publication::staged, {})) {
            return false;
        }
    } else if (!extract_entries(reader, outer, destination, files, error, Publication::staged, {})) {
        return false;
    }
    // Joins destination with the full entry name, directories included: an entry "app/bin/tool"
    // gives destination/app/bin/tool.
    installed = destination / candidate.entry->name;
    error.clear();
    return true;
}

}  // namespace detail

bool extract_install(const fs::path& archive, const fs::path& destination, std::string_view executable_name,
                     fs::path& installed, std::string& error, ExtractionLimits limits) {
    // Staged publication with no progress callback; extract_install_unpublished differs only in
    // these two arguments.
    return detail::extract_install_impl({archive, destination}, executable_name, installed, error, limits,
                                        Publication::staged, {});
}

bool extract_install_unpublished(const fs::path& archive, const fs::path& destination, std::string_view executable_name,
                                 fs::path& installed, std::string& error, ExtractionLimits limits,
                                 const ProgressCallback& progress) {
    return detail::extract_install_impl({archive, destination}, executable_name, installed, error, limits,
                                        Publication::unpublished, progress);
}

bool find_unique_file(const std::vector<fs::path>& paths, const PathMatcher& matcher, fs::path& found,
                      std::string& error) {
    if (!matcher) {
        error = "extracted-file matcher is empty";
        return false;
    }
    // Points into paths, which outlives the loop; found is written only when exactly one path
    // matched.
    const fs::path* accepted = nullptr;
    for (const fs::path& path : paths) {
        bool match = false;
        try {
            // A throwing matcher ends the search with its message; only std::exception is caught.
            match = matcher(path);
        } catch (const std::exception& exception) {
            error = std::string("extracted-file matcher failed: ") + exception.what();
            return false;
        }
        if (!match) continue;
        if (accepted != nullptr) {
            error = "more than one extracted file matched the required identity";
            return false;
        }
        accepted = &path;
    }
    if (accepted == nullptr) {
        error = "no extracted file matched the required identity";
        return false;
    }
    found = *accepted;
    error.clear();
    return true;
}

bool extract_unique_install(const fs::path& archive, const fs::path& destination, const ContentMatcher& matcher,
                            fs::path& installed, std::string& error, ExtractionLimits limits) {
    detail::FileArchive reader;
    if (!reader.open(archive, limits, error)) return false;
    return detail::extract_unique_install_impl(reader, destination, matcher, installed, error, limits);
}

bool extract_unique_install(std::span<const std::uint8_t> archive, const fs::path& destination,
                            const ContentMatcher& matcher, fs::path& installed, std::string& error,
                            ExtractionLimits limits) {
    detail::SpanArchive reader(archive);
    return detail::extract_unique_install_impl(reader, destination, matcher, installed, error, limits);
}

}  // namespace kestov::zip
