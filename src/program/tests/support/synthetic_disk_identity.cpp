// Writes the disk identity tables (sizes and SHA-256 digests) of the synthetic Disk.1 to Disk.3, so that a test
// build of the program accepts them as a remembered set. Usage: synthetic_disk_identity <output .cpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "images/tests/support/synthetic_disks.h"
#include "kestov/content.hpp"
#include "testing/child_process.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: synthetic_disk_identity <output .cpp>\n");
        return 2;
    }
    test_support::TempDir folder;
    const auto disks = build_synthetic_disks(folder.path());
    std::string sizes, hashes;
    for (int i = 0; i < 3; ++i) {
        std::string error;
        const auto digest = kestov::content::sha256_file(disks[i], error);
        if (!digest) {
            std::fprintf(stderr, "%s: %s\n", disks[i].c_str(), error.c_str());
            return 1;
        }
        const char* between = i < 2 ? ", " : "";
        sizes += std::to_string(std::filesystem::file_size(disks[i])) + "u" + between;
        hashes += "\"" + kestov::content::sha256_hex(*digest) + "\"" + between;
    }
    std::ofstream out(argv[1]);
    out << "// Written by synthetic_disk_identity: the synthetic disks' identity.\n"
        << "#include \"platform/disk_identity.h\"\n\n"
        << "namespace tolvercast::platform {\n\n"
        << "const std::array<std::uint64_t, 3> kDiskSizes = {" << sizes << "};\n"
        << "const std::array<std::string_view, 3> kDiskHashes = {" << hashes << "};\n\n"
        << "}  // namespace tolvercast::platform\n";
    return out.good() ? 0 : 1;
}
