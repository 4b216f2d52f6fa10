// Configuration and line log used from eight threads while another thread resets the cache, switches the prefix
// and changes the channels. Meant for the ThreadSanitizer build; in other builds it checks that nothing is lost.
// Each test runs in a process of its own: the log keeps its output and explicit channels.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kestov/config.hpp"
#include "kestov/log.hpp"

#include "own_process.h"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kWorkers = 8;
constexpr int kRounds = 2000;

void set_env(const char* name, const char* value) { ASSERT_EQ(setenv(name, value, 1), 0); }

// Environment set before any thread starts (setenv is not thread-safe), read under two prefixes.
void prepare_environment() {
    set_env("KTEST_T_TEXT", "bare-text");
    set_env("KTEST_P_KTEST_T_TEXT", "prefixed-text");
    set_env("KTEST_T_NUM", "0b1010");
    set_env("KTEST_P_KTEST_T_NUM", "0x0A");
    set_env("KTEST_T_FLAG", "yes");
    set_env("KTEST_P_KTEST_T_FLAG", "YES");
    set_env("KESTOV_DEBUG", "net");
    set_env("KTEST_P_KESTOV_DEBUG", "all");
    set_env("KTEST_T_DEBUG", "zip,net");
}

struct Shared {
    std::atomic<int> rounds_done{0};  // by all workers together
    std::atomic<int> bad_values{0};
    std::atomic<bool> stop{false};
    // The explicit channel lists the churner switches between once half the rounds are done.
    const char* explicit_a;
    const char* explicit_b;
    const char* toggled;  // switched on and off by name
};

// While the workers run: first re-arms the environment channels through cache resets, prefix and channel-variable
// changes; from half-time on, sets the channels by calls (and keeps resetting the cache).
void churn(Shared& shared) {
    const int half = kWorkers * kRounds / 2;
    for (int turn = 0; !shared.stop.load(); ++turn) {
        if (shared.rounds_done.load() < half) {
            switch (turn % 6) {
            case 0: kestov::config::reset_cache(); break;
            case 1: kestov::config::set_prefix("KTEST_P_"); break;
            case 2: kestov::config::set_channel_env("KTEST_T_DEBUG"); break;
            case 3: kestov::config::set_prefix(""); break;
            case 4: kestov::config::set_channel_env(""); break;
            case 5: kestov::config::reset_cache(); break;
            }
        } else {
            kestov::enable_channels(turn % 2 ? shared.explicit_a : shared.explicit_b);
            kestov::enable_channel(shared.toggled, turn % 3 == 0);
            kestov::config::reset_cache();
        }
        std::this_thread::yield();
    }
}

void work(int id, Shared& shared) {
    static const kestov::Channel net("net");
    kestov::Line line;
    for (int i = 0; i < kRounds; ++i) {
        const std::string& text = kestov::config::text("KTEST_T_TEXT");
        const long number = kestov::config::number("KTEST_T_NUM", -1);
        const bool flag = kestov::config::flag("KTEST_T_FLAG");
        const bool present = kestov::config::present("KTEST_T_TEXT");
        const std::string& channels = kestov::config::channel_list();
        const std::string_view prefix = kestov::config::prefix();
        if (!(text == "bare-text" || text == "prefixed-text") || number != 10 || !flag || !present ||
            !(prefix.empty() || prefix == "KTEST_P_") || channels.size() > 7) {
            shared.bad_values.fetch_add(1);
        }
        kestov::channel_on("zip");
        line.append("worker ");
        line.append(std::to_string(id));
        line.flush_debug(net);
        line.append("debug by name");
        line.flush_debug("zip");
        line.append("info ");
        line.append(text);  // the reference must still be readable after resets on other threads
        line.flush(kestov::Level::Info, "net");
        shared.rounds_done.fetch_add(1);
    }
}

void run_threads(Shared& shared) {
    std::thread churner(churn, std::ref(shared));
    std::vector<std::thread> workers;
    for (int id = 0; id < kWorkers; ++id) workers.emplace_back(work, id, std::ref(shared));
    for (std::thread& w : workers) w.join();
    shared.stop.store(true);
    churner.join();
}

TEST(Threads, ConfigAndLogThroughASink) {
    if (ran_in_own_process()) return;
    prepare_environment();
    Shared shared{.explicit_a = "net", .explicit_b = "all", .toggled = "zip"};
    long info_lines = 0;
    long debug_lines = 0;
    kestov::set_sink([&](kestov::Level level, std::string_view line) {
        // Runs under the log's lock: plain counters are safe.
        if (level == kestov::Level::Info && line.find("] info ") != std::string_view::npos) ++info_lines;
        if (level == kestov::Level::Debug) ++debug_lines;
    });
    run_threads(shared);
    kestov::set_sink({});
    EXPECT_EQ(shared.bad_values.load(), 0);
    EXPECT_EQ(info_lines, static_cast<long>(kWorkers) * kRounds);
    EXPECT_GT(debug_lines, 0);
}

TEST(Threads, ConfigAndLogIntoAFile) {
    if (ran_in_own_process()) return;
    TempFolder dir;
    const fs::path file = dir.path("log.txt");
    prepare_environment();
    set_env("KESTOV_LOG_FILE", file.c_str());
    set_env("KTEST_P_KESTOV_LOG_FILE", file.c_str());  // the first line may be written under either prefix
    set_env("KESTOV_DEBUG", "");
    set_env("KTEST_P_KESTOV_DEBUG", "");
    set_env("KTEST_T_DEBUG", "");
    Shared shared{.explicit_a = "other", .explicit_b = "other,more", .toggled = "quiet"};  // never net or zip
    run_threads(shared);
    EXPECT_EQ(shared.bad_values.load(), 0);

    std::ifstream in(file);
    long info_lines = 0;
    long other_lines = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 27 && line.compare(27, 12, "[net] info b") == 0) {
            ++info_lines;
        } else if (line.size() > 27 && line.compare(27, 12, "[net] info p") == 0) {
            ++info_lines;
        } else {
            ++other_lines;
        }
    }
    EXPECT_EQ(info_lines, static_cast<long>(kWorkers) * kRounds);
    EXPECT_EQ(other_lines, 0);  // neither net nor zip was ever enabled
}

}  // namespace
