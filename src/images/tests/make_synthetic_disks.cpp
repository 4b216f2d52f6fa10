// Writes the synthetic Disk.1 to Disk.4 that the tests run on into a folder, so that anyone can
// watch the program run without the game's own disks:
//   build/make_synthetic_disks OUT_DIR && build/tolvercast OUT_DIR/Disk.1 OUT_DIR/Disk.2 ...
// The folder is created when missing. The guest code on the disks is our own test program.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "images/tests/support/synthetic_disks.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argc > 0 ? argv[0] : "make_synthetic_disks");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "cannot create %s: %s\n", argv[1], ec ? ec.message().c_str() : "not a folder");
        return 1;
    }
    try {
        for (const std::string& path : build_synthetic_disks(dir)) std::printf("%s\n", path.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
