// Single-instruction 68000 conformance vectors (one *.bin.gz file per
// instruction form): reading them and running each test as one step of the
// core from its initial state. Registers, status, stack pointers, pc,
// prefetch, memory and cycles are compared with the final state; a test whose
// transactions hold an address error must end in an address-error fault at
// that address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace m68k::vectors {

// A test that may differ without failing: in everything, or only in cycles.
struct Exemption {
    std::string file;  // vector file name, e.g. "TAS.bin.gz"
    std::string test;  // test name, or "*" for every test of the file
    bool cycles_only;
};

// Reads an exemption list: "FILE cycles|all TEST-NAME-OR-*" per line, "#"
// starts a comment. Throws std::runtime_error on an unreadable file or a bad line.
std::vector<Exemption> load_exemptions(const std::string& path);

struct FileReport {
    std::string file;   // file name without folder
    std::string error;  // set when the file could not be read
    uint64_t passed = 0;
    uint64_t failed = 0;                // failures not covered by an exemption
    uint64_t exempt = 0;                // failures covered by an exemption
    std::string first_failure;          // "name: what differed"
    std::vector<std::string> failures;  // every failure, when asked for
};

// Vector files named by paths: files as given, folders by their *.bin.gz files (sorted).
std::vector<std::string> collect_files(const std::vector<std::string>& paths);

// Runs every test of one file. Not reentrant (shares one guest memory).
FileReport run_file(const std::string& path, const std::vector<Exemption>& exemptions, bool keep_failures);

// "FILE: N passed, M failed[, K exempt][; first: ...]" or "FILE: cannot read: ..."
std::string summary_line(const FileReport& report);

}  // namespace m68k::vectors
