// Replays a fuzz target's committed inputs outside libFuzzer, so the normal build links every harness
// and ctest feeds it the inputs that once mattered:
//     <harness> <seed corpus folder> [<regression folder>]
// Every regular file of the folders (sorted, names starting with '.' skipped) goes once to
// LLVMFuzzerTestOneInput. The seed corpus must hold at least one input; the regression folder may be
// absent. Each input is named on stderr before it runs, so a crash or sanitizer report says which one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The inputs of one folder, sorted; false when the folder cannot be listed.
bool list_inputs(const fs::path& folder, std::vector<fs::path>& out) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return false;
    for (const fs::directory_entry& entry : it) {
        if (entry.path().filename().string().rfind('.', 0) == 0) continue;
        if (entry.is_regular_file(error)) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return true;
}

bool replay(const fs::path& input) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fuzz replay: cannot read %s\n", input.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "fuzz replay: %s (%zu bytes)\n", input.c_str(), bytes.size());
    std::fflush(stderr);
    // An empty vector's data() may be null; libFuzzer never passes null, so neither do we.
    static const uint8_t kEmpty = 0;
    LLVMFuzzerTestOneInput(bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <seed corpus folder> [<regression folder>]\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> seeds, regressions;
    if (!list_inputs(argv[1], seeds) || seeds.empty()) {
        std::fprintf(stderr, "fuzz replay: no seed inputs in %s\n", argv[1]);
        return 1;
    }
    if (argc == 3 && fs::exists(argv[2]) && !list_inputs(argv[2], regressions)) {
        std::fprintf(stderr, "fuzz replay: cannot list %s\n", argv[2]);
        return 1;
    }
    for (const std::vector<fs::path>* inputs : {&seeds, &regressions}) {
        for (const fs::path& input : *inputs) {
            if (!replay(input)) return 1;
        }
    }
    std::printf("fuzz replay: %zu seed and %zu regression inputs ran\n", seeds.size(), regressions.size());
    return 0;
}
