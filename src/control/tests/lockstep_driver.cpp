// A small lockstep driver: reads the program's hello and state lines from one descriptor and
// answers on another. For each frame it asks for a dump of guest memory, computes the region
// digests of the dump itself and compares them with the line's; after the last frame it says
// "stop". Prints one line per frame and a summary; exits 0 when every digest matched.
//
//     lockstep_driver <read-fd> <write-fd> <frames> <dump-path>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "control/tests/support/digest_reference.h"

namespace {

std::string read_line(FILE* in) {
    std::string line;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    return line;
}

std::vector<uint64_t> line_digests(const std::string& line) {
    std::vector<uint64_t> digests;
    const size_t at = line.find(" mem=");
    if (at == std::string::npos) return digests;
    const char* p = line.c_str() + at + 5;
    while (*p != '\0') {
        char* end = nullptr;
        digests.push_back(std::strtoull(p, &end, 16));
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
    }
    return digests;
}

std::string field(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "";
    const size_t begin = at + name.size() + 2;
    return line.substr(begin, line.find(' ', begin) - begin);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: lockstep_driver <read-fd> <write-fd> <frames> <dump-path>\n");
        return 2;
    }
    FILE* in = fdopen(std::atoi(argv[1]), "r");
    FILE* out = fdopen(std::atoi(argv[2]), "w");
    const int frames = std::atoi(argv[3]);
    const std::string dump = argv[4];
    if (in == nullptr || out == nullptr) return 2;

    const std::string hello = read_line(in);
    std::printf("hello: %s\n", hello.c_str());
    int mismatched = 0, compared = 0;
    std::set<std::vector<uint64_t>> distinct;
    for (int frame = 0; frame < frames; ++frame) {
        const std::string line = read_line(in);
        if (line.empty()) break;
        const std::vector<uint64_t> digests = line_digests(line);
        std::fprintf(out, "dump %s\n", dump.c_str());
        std::fflush(out);
        const std::string dumped = read_line(in);
        std::ifstream file(dump, std::ios::binary);
        const std::vector<uint8_t> memory{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        int matched = 0;
        if (digests.size() == 256 && memory.size() == 256u * 32768u) {
            for (size_t region = 0; region < 256; ++region) {
                if (control_test::reference_digest(memory.data(), region * 32768, {}) == digests[region]) ++matched;
            }
        }
        ++compared;
        if (matched != 256) ++mismatched;
        distinct.insert(digests);
        std::printf("frame=%s cop1lc=%s %s matched=%d\n", field(line, "frame").c_str(), field(line, "cop1lc").c_str(),
                    dumped.c_str(), matched);
        std::fprintf(out, "%s\n", frame + 1 == frames ? "stop" : "");
        std::fflush(out);
    }
    std::printf("driver: frames=%d mismatched=%d distinct=%zu\n", compared, mismatched, distinct.size());
    return compared == frames && mismatched == 0 ? 0 : 1;
}
