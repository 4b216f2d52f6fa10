// Fixture disks for the identity tests: Disk.n is a text repeated up to a size, both given by the build
// (tests/CMakeLists.txt), which made the tests' identity tables for exactly these bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fixture_disks {

inline constexpr std::array<std::uint64_t, 3> kBytes = {FIXTURE_DISK_BYTES_1, FIXTURE_DISK_BYTES_2,
                                                        FIXTURE_DISK_BYTES_3};
inline constexpr std::array<std::string_view, 3> kTexts = {FIXTURE_DISK_TEXT_1, FIXTURE_DISK_TEXT_2,
                                                           FIXTURE_DISK_TEXT_3};

// The bytes of disk `index` (0..2).
inline std::string bytes(std::size_t index) {
    std::string out;
    out.reserve(kBytes[index] + kTexts[index].size());
    while (out.size() < kBytes[index]) out += kTexts[index];
    out.resize(kBytes[index]);
    return out;
}

inline void write_file(const std::filesystem::path& path, std::string_view data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Writes disk `index` to `path`, making its folder.
inline std::filesystem::path write(const std::filesystem::path& path, std::size_t index) {
    write_file(path, bytes(index));
    return path;
}

}  // namespace fixture_disks
