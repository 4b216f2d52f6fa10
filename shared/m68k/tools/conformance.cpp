// m68k_conformance: runs single-instruction 68000 vectors through the core.
//
//   m68k_conformance [--exemptions FILE] [--verbose] PATH...
//
// Each PATH is a vector file (*.bin.gz) or a folder of them. Prints one line
// per file and a final "N passed, M failed"; exits 1 when a test outside the
// exemption list failed or a file could not be read, 2 on bad arguments.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "vectors.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: m68k_conformance [--exemptions FILE] [--verbose] PATH...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    std::vector<m68k::vectors::Exemption> exemptions;
    bool verbose = false;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "--exemptions" && i + 1 < argc) {
                auto more = m68k::vectors::load_exemptions(argv[++i]);
                exemptions.insert(exemptions.end(), more.begin(), more.end());
            } else if (arg == "--verbose") {
                verbose = true;
            } else if (!arg.empty() && arg[0] == '-') {
                return usage();
            } else {
                paths.push_back(arg);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "m68k_conformance: %s\n", e.what());
        return 2;
    }
    if (paths.empty()) return usage();

    uint64_t passed = 0, failed = 0, exempt = 0;
    bool unreadable = false;
    for (const auto& file : m68k::vectors::collect_files(paths)) {
        m68k::vectors::FileReport r = m68k::vectors::run_file(file, exemptions, verbose);
        for (const auto& f : r.failures) std::printf("  %s\n", f.c_str());
        std::printf("%s\n", m68k::vectors::summary_line(r).c_str());
        passed += r.passed;
        failed += r.failed;
        exempt += r.exempt;
        unreadable = unreadable || !r.error.empty();
    }
    if (exempt) std::printf("%llu exempt failures ignored\n", static_cast<unsigned long long>(exempt));
    std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed),
                static_cast<unsigned long long>(failed));
    return failed || unreadable ? 1 : 0;
}
