// The core against the single-instruction conformance vectors, and the
// runner's command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "vectors.h"

namespace {

// Vectors are read from the m68000 subdirectory of the build's test data directory. Every test
// that needs them skips, rather than fails, when that directory is absent.
const std::string kVectorDir = std::string(TOLVERCAST_TESTDATA_DIR) + "/m68000";

bool have_vectors() { return std::filesystem::is_directory(kVectorDir); }

// Runs the command line, returns its exit status and output.
int run_cli(const std::string& args, std::string& out) {
    // Appending 2>&1 merges stderr into the captured text, so error messages such as "bad
    // exemption line" can be checked along with the per-file lines.
    std::string cmd = std::string(M68K_CONFORMANCE_CLI) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    // If popen fails the result is -1, which no test expects, so the failure shows up as a
    // mismatched status.
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    // A child that did not exit normally also yields -1. Otherwise the tests expect 0 when every
    // vector passed, 1 for an unreadable file and 2 for bad arguments.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(M68kConformance, EveryVectorPassesOutsideTheExemptions) {
    if (!have_vectors()) GTEST_SKIP() << "no conformance vectors at " << kVectorDir;
    auto exemptions = m68k::vectors::load_exemptions(M68K_EXEMPTIONS);
    auto files = m68k::vectors::collect_files({kVectorDir});
    // An empty file list would let the loop below pass without checking anything.
    ASSERT_FALSE(files.empty());
    uint64_t passed = 0;
    for (const auto& file : files) {
        m68k::vectors::FileReport r = m68k::vectors::run_file(file, exemptions, false);
        // summary_line is printed only when an expectation fails, so the failing file is named.
        EXPECT_TRUE(r.error.empty()) << m68k::vectors::summary_line(r);
        EXPECT_EQ(r.failed, 0u) << m68k::vectors::summary_line(r);
        passed += r.passed;
    }
    std::printf("%llu vectors passed in %zu files\n", static_cast<unsigned long long>(passed), files.size());
}

TEST(M68kConformance, CommandLinePrintsOneLinePerFileAndTheTotal) {
    if (!have_vectors()) GTEST_SKIP() << "no conformance vectors at " << kVectorDir;
    std::string out;
    // Each of these two files is expected to hold 1000 vectors, so the total line reads 2000.
    int status = run_cli(kVectorDir + "/NOP.bin.gz " + kVectorDir + "/SWAP.bin.gz", out);
    EXPECT_EQ(status, 0) << out;
    // The output must be exactly one line per file in argument order, then the total line.
    EXPECT_EQ(out, "NOP.bin.gz: 1000 passed, 0 failed\nSWAP.bin.gz: 1000 passed, 0 failed\n2000 passed, 0 failed\n");
}

TEST(M68kConformance, CommandLineReportsUnreadableFilesAndBadArguments) {
    // The process id in the name keeps concurrent test runs out of each other's directories.
    auto dir = std::filesystem::temp_directory_path() / ("m68k_cli_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "BAD.bin.gz") << "not gzip at all";
    std::string out;
    EXPECT_EQ(run_cli((dir / "BAD.bin.gz").string(), out), 1);
    EXPECT_NE(out.find("BAD.bin.gz: cannot read:"), std::string::npos) << out;
    // The total line is still printed, with zero counts, when the only file could not be read.
    EXPECT_NE(out.find("0 passed, 0 failed\n"), std::string::npos) << out;

    out.clear();
    EXPECT_EQ(run_cli("", out), 2);
    // "sometimes" is neither of the kinds the parse test uses ("cycles" and "all"), so the whole
    // run exits 2 instead of 1.
    std::ofstream(dir / "exempt.txt") << "TAS.bin.gz sometimes *\n";
    out.clear();
    EXPECT_EQ(run_cli("--exemptions " + (dir / "exempt.txt").string() + " " + (dir / "BAD.bin.gz").string(), out), 2);
    EXPECT_NE(out.find("bad exemption line"), std::string::npos) << out;
    std::filesystem::remove_all(dir);
}

TEST(M68kConformance, ExemptionListParses) {
    auto dir = std::filesystem::temp_directory_path() / ("m68k_ex_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Comment lines, blank lines and trailing "# ..." are dropped, and the test field keeps its
    // inner spaces, as "001 TRAPV 4e76" shows.
    std::ofstream(dir / "list.txt") << "# comment\n\nTAS.bin.gz cycles *   # timing\nTRAPV.bin.gz all 001 TRAPV 4e76\n";
    auto list = m68k::vectors::load_exemptions((dir / "list.txt").string());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].file, "TAS.bin.gz");
    EXPECT_TRUE(list[0].cycles_only);
    EXPECT_EQ(list[0].test, "*");
    EXPECT_EQ(list[1].test, "001 TRAPV 4e76");
    EXPECT_FALSE(list[1].cycles_only);
    // The project's real exemption list must also parse, so a malformed edit to it fails here.
    EXPECT_NO_THROW(m68k::vectors::load_exemptions(M68K_EXEMPTIONS));
    std::filesystem::remove_all(dir);
}

}  // namespace
