// The disk identity test: whether three image files are the supported Disk.1, Disk.2 and Disk.3, each a regular
// file of one exact size whose SHA-256 digest is one exact value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvercast::platform {

// Disk.1, Disk.2, Disk.3 in this order.
using DiskPaths = std::array<std::filesystem::path, 3>;

inline constexpr std::array<std::string_view, 3> kDiskNames = {"Disk.1", "Disk.2", "Disk.3"};

// The supported images' sizes in bytes and digests in lower-case hexadecimal, set when the program is built
// (TOLVERCAST_DISK_SIZES and TOLVERCAST_DISK_HASHES, see README). Unset digests are texts that no digest equals,
// so such a build accepts no disk.
extern const std::array<std::uint64_t, 3> kDiskSizes;
extern const std::array<std::string_view, 3> kDiskHashes;

// Whether the build was given the supported disks' digests (every entry of kDiskHashes is one).
bool identity_configured();

// Why a build without them refuses every set, and what to do.
inline constexpr std::string_view kNoIdentityText =
    "This build has no disk identity, so it accepts no disks: build it with your disks' sizes and digests (README, "
    "\"Disk identity\") or name the disks on the command line.";

// Tests Disk.1, Disk.2, Disk.3 in order and stops at the first failure, whose text `error` receives; on success
// `error` is not touched. A build without a disk identity fails at once with kNoIdentityText: no image is to blame.
bool validate_set(const DiskPaths& paths, std::string& error);

namespace detail {
// The test of one image against entry `index` (0..2) of the tables. A file of the wrong size is never read.
bool validate_disk(const std::filesystem::path& path, std::size_t index, std::string& error);
}  // namespace detail

}  // namespace tolvercast::platform
