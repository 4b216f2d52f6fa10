// libFuzzer target: an archive in memory through the directory reader to the
// streaming of every listed entry. Build and run:
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DTOLVERCAST_FUZZ=ON
//   cmake --build build/fuzz --target kestov_zip_fuzz
//   build/fuzz/shared/kestov/kestov_zip_fuzz CORPUS_DIR shared/kestov/fuzz/corpus/kestov_zip_fuzz
//       -max_total_time=600 -max_len=16384
// Seeds: the small archives make_seeds.py writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kestov/zip_catalog.hpp"
#include "kestov/zip_source.hpp"
#include "kestov/zip_unpack.hpp"

using namespace kestov::zip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ExtractionLimits limits{1u << 20, 8u << 20, 4u << 20, 256};
    detail::SpanArchive reader(std::span<const std::uint8_t>(data, size));
    detail::Budget budget;
    std::vector<detail::Entry> listed;
    std::string error;
    if (!detail::entries(reader, listed, limits, budget, error)) return 0;
    for (const detail::Entry& entry : listed) {
        std::uint64_t received = 0;
        const detail::EntrySink sink = [&](std::span<const std::uint8_t> run) {
            received += run.size();
            return true;
        };
        if (detail::stream_entry(reader, entry, sink, error) && received != entry.expanded_size) __builtin_trap();
        if (received > entry.expanded_size) __builtin_trap();
    }
    return 0;
}
