// A long session in one process: a headless start into gameplay on the synthetic disks, one
// quick-save, then that state loaded again and again (a frame after each load), then the level
// restarted again and again (as the game-over menu and RETRY ask). Each load and each restart
// activates the gameplay image under a new generation. Prints the resident memory (VmRSS) after
// 200, 2,000 and the last load and restart, and the time per load and per restart.
// Run: build/ci/bench/long_session/long_session_bench [loads] [restarts]   (default 100000 10000)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "frame/bringup.h"
#include "frame/frame_loop.h"
#include "host/presentation.h"
#include "images/tests/support/synthetic_disks.h"
#include "native/flow_requests.h"
#include "savestate/savestate.h"
#include "testing/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Runs `count` rounds, printing the resident memory at the marks and the mean time per round of
// each stretch between them (a later stretch no slower than an earlier one: no round walks what
// the rounds before it left).
bool run(const char* what, int count, bool (*round)()) {
    const int marks[] = {200, 2000, count};
    int from = 0;
    for (const int mark : marks) {
        if (mark > count || mark <= from) continue;
        const auto start = Clock::now();
        for (int i = from; i < mark; ++i) {
            if (!round()) {
                std::fprintf(stderr, "long_session_bench: %s %d failed\n", what, i + 1);
                return false;
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("  after %6d %s: resident %7ld KiB; %s %d-%d: %.3f ms each\n", mark, what, resident_kb(), what,
                    from + 1, mark, ms / (mark - from));
        std::fflush(stdout);
        from = mark;
    }
    return true;
}

std::string g_file;

bool load_round() { return pc_loadstate(g_file.c_str()) == 0 && pc_step() == 0; }

bool restart_round() {
    pc_request_level_restart();
    for (int i = 0; i < 2; ++i) {
        if (pc_step() != 0) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int loads = argc > 1 ? std::max(0, std::atoi(argv[1])) : 100000;
    const int restarts = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10000;
    const test_support::TempDir folder;
    g_file = folder.path() + "/long_session.sav";

    const std::array<std::string, 4> disks = build_synthetic_disks(folder.path());
    const char* paths[3] = {disks[0].c_str(), disks[1].c_str(), disks[2].c_str()};
    setenv("TOLVERCAST_CONFIG", (folder.path() + "/tolvercast.json").c_str(), 1);
    setenv("TOLVERCAST_NO_PACE", "1", 1);
    pc_config_load();  // it sets the log level once: quiet after it
    tolvercast_log_configure(TOLVERCAST_LOG_WARNING, nullptr, nullptr);
    hw_request_headless();
    if (pc_init_to_gameplay(paths, 3, 1) != 0) {
        std::fprintf(stderr, "long_session_bench: bring-up failed\n");
        return 1;
    }
    for (int i = 0; i < 10; ++i) pc_step();
    if (pc_savestate(g_file.c_str()) != 0) {
        std::fprintf(stderr, "long_session_bench: save to %s failed\n", g_file.c_str());
        return 1;
    }
    std::printf("long_session_bench: %d loads, then %d restarts; resident %ld KiB at the start\n", loads, restarts,
                resident_kb());
    const bool ok = run("loads", loads, load_round) && run("restarts", restarts, restart_round);
    pc_fini();
    return ok ? 0 : 1;
}
