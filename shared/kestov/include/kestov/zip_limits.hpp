#pragma once
// Size and count limits of one ZIP operation. Every caller sets all four.

#include <cstdint>

namespace kestov::zip {

struct ExtractionLimits {
    std::uint64_t max_compressed_bytes;  // archive file size, and all archive levels together
    std::uint64_t max_expanded_bytes;    // declared expanded bytes of all entries of all levels
    std::uint64_t max_entry_bytes;       // declared expanded size of one entry
    std::uint64_t max_entries;           // directory entries of all levels together
};

}  // namespace kestov::zip
