// Extraction time of kestov::zip::extract_archive next to `unzip -q -d` on
// the same archive, median of several runs each.
//
// usage: kestov_zip_bench [ARCHIVE] [RUNS]
// Without ARCHIVE a mixed archive (text, random bytes, zeros, many small
// files; about 60 MB expanded) is made with python3's zipfile.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestov/zip_extract.hpp"

namespace fs = std::filesystem;
// Passed to posix_spawnp, so children inherit this process's environment, PATH included.
extern char** environ;

namespace {

// Run with python3 -c, with the output path as argv[1]. The seeded generator makes every run
// produce the same archive: deflated text, deflated and stored random bytes, 20 MB of zeros and
// 2000 small files.
constexpr const char* kMakeArchive = R"(
import random, sys, zipfile
rng = random.Random(5)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("text/log.txt", b"".join(b"frame %d: ok\n" % i for i in range(1_500_000)))
    z.writestr("random/noise.bin", rng.randbytes(8_000_000))
    z.writestr("stored/noise.bin", rng.randbytes(8_000_000), zipfile.ZIP_STORED)
    z.writestr("zeros/blank.img", bytes(20_000_000))
    for i in range(2000):
        z.writestr("small/file%04d.txt" % i, b"small file %d\n" % i * (i % 50 + 1))
)";

// Runs words[0], searched on PATH, with words as its argument list and no shell. Returns the exit
// status, or -1 when the spawn fails or the child does not exit normally.
int run(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    // argv for exec takes char*; the strings in `words` outlive the child's start.
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes a copy and returns the upper middle for an even count (4 values give index 2). The caller
// must pass at least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/kestov-zip-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path scratch = pattern;
    fs::path archive = argc > 1 ? fs::path(argv[1]) : scratch / "bench.zip";
    // A missing or non-numeric count becomes at least 1, so median never sees an empty vector.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    // A failed run leaves no scratch folder behind either.
    const auto fail = [&scratch](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        fs::remove_all(scratch);
        return 1;
    };
    // The archive is generated only when none is named on the command line.
    if (argc <= 1 && run({"python3", "-c", kMakeArchive, archive.native()}) != 0) {
        return fail("could not make the archive with python3");
    }

    const kestov::zip::ExtractionLimits limits{1ull << 32, 1ull << 32, 1ull << 31, 1u << 20};
    std::vector<double> ours;
    std::vector<double> unzip;
    std::uint64_t expanded = 0;
    for (int i = 0; i < runs; ++i) {
        // Each run extracts into fresh folders that are removed at its end, so neither tool ever
        // writes over existing files.
        const fs::path mine = scratch / ("ours" + std::to_string(i));
        const fs::path theirs = scratch / ("unzip" + std::to_string(i));
        std::vector<fs::path> files;
        std::string error;
        auto start = std::chrono::steady_clock::now();
        // Only the extraction itself falls between start and the push below.
        if (!kestov::zip::extract_archive(archive, mine, files, error, limits)) {
            return fail("extract_archive: " + error);
        }
        ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        if (run({"unzip", "-q", archive.native(), "-d", theirs.native()}) != 0) return fail("unzip failed");
        unzip.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The expanded size is summed once, from the files the first extraction reports.
        if (i == 0) {
            for (const fs::path& file : files) expanded += fs::file_size(file);
            std::printf("archive %s: %ju bytes, %zu files, %ju bytes expanded\n", archive.c_str(),
                        static_cast<std::uintmax_t>(fs::file_size(archive)), files.size(),
                        static_cast<std::uintmax_t>(expanded));
        }
        fs::remove_all(mine);
        fs::remove_all(theirs);
    }
    const double a = median(ours);
    const double b = median(unzip);
    // Bytes per millisecond divided by 1000 gives MB/s; for example, 60,000,000 bytes in 300 ms
    // prints 200 MB/s.
    std::printf("extract_archive  median %8.1f ms  (%.0f MB/s)\n", a, expanded / a / 1000.0);
    std::printf("unzip -q         median %8.1f ms  (%.0f MB/s)\n", b, expanded / b / 1000.0);
    // A ratio below 1 means extract_archive was faster than unzip.
    std::printf("ratio extract_archive / unzip: %.2f over %d runs\n", a / b, runs);
    fs::remove_all(scratch);
    return 0;
}
