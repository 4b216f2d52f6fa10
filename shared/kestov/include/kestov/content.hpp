// SHA-256 digests of byte spans and whole files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kestov::content {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::span<const std::byte> data);

// 64 lower-case hexadecimal digits, first byte first.
std::string sha256_hex(const Digest& digest);

// SHA-256 of a regular file's bytes. Anything else (a folder, a FIFO, a device) is refused, so a user-chosen path
// can never block or read forever. On failure: no value and `error` holds the reason; on success `error` is empty.
std::optional<Digest> sha256_file(const std::filesystem::path& path, std::string& error);

namespace detail {
// Whether this processor's SHA instructions are used; tests switch them off to check the portable rounds.
bool sha256_accelerated();
void set_sha256_acceleration(bool allowed);
}  // namespace detail

}  // namespace kestov::content
