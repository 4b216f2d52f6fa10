// Writes one file of pseudo-random bytes, then hashes it with sha256_file (with and without the processor's SHA
// instructions) and with sha256sum, best of several rounds each, and prints the throughput of each.
// The file was just written, so every reader finds it in the page cache: this measures hashing, not the disk.
//   kestov_sha256_bench [size_mib=1024] [folder=$TMPDIR or /tmp] [rounds=3]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestov/content.hpp"

// Passed to posix_spawnp, so sha256sum runs with this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Refills a 1 MiB block from xorshift64 on each pass and writes min(remaining, 1 MiB) bytes of it;
// for 1.5 MiB that is a full block, then 512 KiB. Returns false when open, any write or close
// fails.
bool write_random_file(const fs::path& path, std::uint64_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    // 1 << 17 words of 8 bytes is 1 MiB.
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    // xorshift started from 0 stays 0 forever, so the seed must be nonzero.
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) {  // xorshift64
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        // Chunk size is in bytes: the block holds block.size() * 8 of them.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - written, block.size() * 8));
        if (std::fwrite(block.data(), 1, chunk, out) != chunk) {
            std::fclose(out);
            return false;
        }
        written += chunk;
    }
    // Buffered data is flushed at close, so a late write error shows up only in fclose's result.
    return std::fclose(out) == 0;
}

// Runs sha256sum on the file (no shell) and returns the 64 hex digits it printed.
std::optional<std::string> run_sha256sum(const fs::path& path) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child drops its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string file = path.string();
    char program[] = "sha256sum";
    char* argv[] = {program, file.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "sha256sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end before reading; otherwise read never sees end of file
    // and the loop blocks after the child exits.
    close(pipe_fds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
    close(pipe_fds[0]);
    // Spawn failure is checked only after the pipe is drained and both ends are closed, so no
    // descriptor is left open. A child that never ran gives end of file at once.
    if (spawned != 0) return std::nullopt;
    int status = 0;
    waitpid(child, &status, 0);
    // sha256sum prints the hex digest first, then the file name, so the first 64 characters are
    // the digest.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.size() < 64) return std::nullopt;
    return output.substr(0, 64);
}

struct Result {
    // Starts far above any real time, so the first round always replaces it.
    double best_seconds = 1e300;
    std::string hex;
};

// Runs hash `rounds` times and keeps the fastest time and the last digest. The first failed round
// returns false at once.
template <typename Hash>
bool measure(int rounds, Result& result, Hash hash) {
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        std::optional<std::string> hex = hash();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!hex) return false;
        result.hex = *hex;
        result.best_seconds = std::min(result.best_seconds, seconds);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long size_mib = argc > 1 ? std::atol(argv[1]) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and not empty.
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::path(tmp && *tmp ? tmp : "/tmp");
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (size_mib <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: kestov_sha256_bench [size_mib>0] [folder] [rounds>0]\n");
        return 2;
    }

    std::string pattern = (folder / "kestov-sha256-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern then names the folder it created.
    if (!mkdtemp(pattern.data())) {
        std::perror("cannot create a temporary folder");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path file = dir / "data.bin";
    // MiB to bytes: 1024 << 20 = 1,073,741,824.
    const std::uint64_t size = static_cast<std::uint64_t>(size_mib) << 20;
    std::printf("file: %s, %ld MiB, best of %d rounds\n", file.c_str(), size_mib, rounds);
    if (!write_random_file(file, size)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        fs::remove_all(dir);
        return 1;
    }

    auto ours = [&] {
        std::string error;
        auto digest = kestov::content::sha256_file(file, error);
        if (!digest) std::fprintf(stderr, "%s\n", error.c_str());
        return digest ? std::optional<std::string>(kestov::content::sha256_hex(*digest)) : std::nullopt;
    };

    struct Row {
        const char* name;
        Result result;
        bool ok = false;
    };
    std::vector<Row> rows;
    // The accelerated row exists only when the processor reports SHA instructions.
    const bool has_instructions = kestov::content::detail::sha256_accelerated();
    if (has_instructions) {
        rows.push_back({"sha256_file (SHA instructions)", {}});
        rows.back().ok = measure(rounds, rows.back().result, ours);
    }
    // Acceleration is forced off for the portable row, then switched back on before the remaining
    // row.
    kestov::content::detail::set_sha256_acceleration(false);
    rows.push_back({"sha256_file (portable rounds)", {}});
    rows.back().ok = measure(rounds, rows.back().result, ours);
    kestov::content::detail::set_sha256_acceleration(true);
    rows.push_back({"sha256sum", {}});
    rows.back().ok = measure(rounds, rows.back().result, [&] { return run_sha256sum(file); });

    // The folder is removed before the report, so no exit path below leaves the large file behind.
    fs::remove_all(dir);

    int status = 0;
    // Throughput is mib / best_seconds; for example, 1024 MiB in 2 s prints 512 MiB/s.
    const double mib = static_cast<double>(size) / (1 << 20);
    for (const Row& row : rows) {
        if (!row.ok) {
            std::printf("%-32s failed\n", row.name);
            status = 1;
            continue;
        }
        std::printf("%-32s %8.3f s  %8.1f MiB/s  %s\n", row.name, row.result.best_seconds,
                    mib / row.result.best_seconds, row.result.hex.c_str());
    }
    for (const Row& row : rows) {
        // The last row, sha256sum, is the reference digest for every row that succeeded.
        if (row.ok && row.result.hex != rows.back().result.hex) {
            std::printf("digest mismatch: %s\n", row.name);
            status = 1;
        }
    }
    return status;
}
