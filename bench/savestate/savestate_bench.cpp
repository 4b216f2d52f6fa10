// Savestate save and load times: a headless start into gameplay on the synthetic disks, a few
// frames, then saves and loads of the whole machine (the 8 MiB of guest memory, the machine
// record and the CPU state) to one file, each save written beside the old file and renamed
// over it, each load read and checked whole before it changes anything.
// Run: build/ci/bench/savestate/savestate_bench [rounds] [folder]   (default 50, a temporary folder)
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "frame/bringup.h"
#include "frame/frame_loop.h"
#include "host/presentation.h"
#include "images/tests/support/synthetic_disks.h"
#include "savestate/savestate.h"
#include "testing/child_process.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void print_times(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (const double t : times) sum += t;
    std::printf("  %-5s ms: mean %7.2f  median %7.2f  min %7.2f  max %7.2f\n", what,
                sum / static_cast<double>(times.size()), times[times.size() / 2], times.front(), times.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const test_support::TempDir folder;
    const std::string where = argc > 2 ? argv[2] : folder.path();
    const std::string file = where + "/savestate_bench.bin";

    const std::array<std::string, 4> disks = build_synthetic_disks(folder.path());
    const char* paths[3] = {disks[0].c_str(), disks[1].c_str(), disks[2].c_str()};
    setenv("TOLVERCAST_CONFIG", (folder.path() + "/tolvercast.json").c_str(), 1);
    setenv("TOLVERCAST_NO_PACE", "1", 1);
    pc_config_load();  // it sets the log level once: quiet after it
    tolvercast_log_configure(TOLVERCAST_LOG_WARNING, nullptr, nullptr);
    hw_request_headless();
    if (pc_init_to_gameplay(paths, 3, 1) != 0) {
        std::fprintf(stderr, "savestate_bench: bring-up failed\n");
        return 1;
    }
    for (int i = 0; i < 10; ++i) pc_step();

    std::vector<double> saves;
    std::vector<double> loads;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (pc_savestate(file.c_str()) != 0) {
            std::fprintf(stderr, "savestate_bench: save to %s failed\n", file.c_str());
            return 1;
        }
        saves.push_back(ms_since(start));
        start = std::chrono::steady_clock::now();
        if (pc_loadstate(file.c_str()) != 0) {
            std::fprintf(stderr, "savestate_bench: load of %s failed\n", file.c_str());
            return 1;
        }
        loads.push_back(ms_since(start));
    }
    struct stat info {};
    ::stat(file.c_str(), &info);
    std::printf("savestate_bench: %d saves and loads of a %lld-byte file in %s\n", rounds,
                static_cast<long long>(info.st_size), where.c_str());
    print_times("save", saves);
    print_times("load", loads);
    ::unlink(file.c_str());
    pc_fini();
    return 0;
}
