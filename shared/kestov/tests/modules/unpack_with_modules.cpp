// Unpacks a ZIP archive with nothing but the three archive object modules and
// zlib: usage unpack_with_modules ARCHIVE OUTPUT_FOLDER. The output folder
// must exist; entry names were checked safe by the directory reader.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestov/zip_catalog.hpp"
#include "kestov/zip_source.hpp"
#include "kestov/zip_unpack.hpp"

using namespace kestov::zip;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const ExtractionLimits limits{256u << 20, 256u << 20, 64u << 20, 10000};
    detail::FileArchive archive;
    detail::Budget budget;
    std::vector<detail::Entry> listed;
    std::string error;
    if (!archive.open(argv[1], limits, error) || !detail::entries(archive, listed, limits, budget, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path root = argv[2];
    std::vector<std::uint8_t> data;
    for (const detail::Entry& entry : listed) {
        const std::filesystem::path target = root / entry.name;
        if (detail::is_directory_entry(entry)) {
            std::filesystem::create_directories(target);
            continue;
        }
        if (!detail::unpack_entry(archive, entry, data, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        std::printf("%s %zu\n", entry.name.c_str(), data.size());
    }
    return 0;
}
