#pragma once
// Streaming one ZIP entry's expanded data (stored or raw deflate) with size
// and CRC-32 checks.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kestov/zip_catalog.hpp"
#include "kestov/zip_source.hpp"

namespace kestov::zip::detail {

// Receives each run of expanded bytes in order; false stops the stream.
using EntrySink = std::function<bool(std::span<const std::uint8_t>)>;

bool stream_entry(ArchiveReader& reader, const Entry& entry, const EntrySink& sink, std::string& error);
// Clears `out` and fills it with the entry's expanded bytes.
bool unpack_entry(ArchiveReader& reader, const Entry& entry, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace kestov::zip::detail
