/*
 * validate_set requires well-formed built-in digests, then checks Disk.1 to Disk.3 in order and
 * stops at the first failure; each disk must be a regular file of its exact table size before its
 * SHA-256 digest is computed and compared as lower-case hexadecimal.
 */
#include "platform/disk_identity.h"

#include <optional>
#include <system_error>

#include "kestov/content.hpp"

namespace tolvercast::platform {
namespace fs = std::filesystem;

namespace detail {

bool validate_disk(const fs::path& path, std::size_t index, std::string& error) {
    const std::string name(kDiskNames.at(index));
    std::error_code ec;
    // status follows symbolic links, so a link to a regular file passes.
    const fs::file_status kind = fs::status(path, ec);
    if (ec || !fs::is_regular_file(kind)) {
        error = name + " is not a regular file";
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size != kDiskSizes[index]) {
        error = name + " has the wrong size";
        return false;
    }
    std::string digest_error;
    // Reached only at the exact size, so a wrong-sized file is never hashed; a read failure's text
    // is passed on without the disk name.
    const std::optional<kestov::content::Digest> digest = kestov::content::sha256_file(path, digest_error);
    if (!digest) {
        error = digest_error;
        return false;
    }
    if (kestov::content::sha256_hex(*digest) != kDiskHashes[index]) {
        error = name + " does not match the supported disk identity";
        return false;
    }
    return true;
}

}  // namespace detail

bool identity_configured() {
    for (const std::string_view hash : kDiskHashes) {
        // Exactly 64 lower-case hex digits: an empty or upper-case entry makes the build count as
        // unconfigured.
        if (hash.size() != 64 || hash.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    }
    return true;
}

bool validate_set(const DiskPaths& paths, std::string& error) {
    if (!identity_configured()) {
        error = kNoIdentityText;
        return false;
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!detail::validate_disk(paths[i], i, error)) return false;
    }
    return true;
}

}  // namespace tolvercast::platform
