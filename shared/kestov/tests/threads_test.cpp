// Configuration and line log used from eight threads while another thread resets the cache, switches the prefix
// and changes the channels. Meant for the ThreadSanitizer build; in other builds it checks that nothing is lost.
// Each test expects a fresh process (as ctest runs them): the log keeps its output and explicit channels.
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

// Works the configuration and the log until `stop`, from one thread.
void churn(std::atomic<bool>& stop) {
  int turn = 0;
  while (!stop.load()) {
    switch (turn++ % 6) {
      case 0: kestov::config::reset_cache(); break;
      case 1: kestov::config::set_prefix("KTEST_P_"); break;
      case 2: kestov::config::set_channel_env("KTEST_T_DEBUG"); break;
      case 3: kestov::config::set_prefix(""); break;
      case 4: kestov::config::set_channel_env(""); break;
      case 5: kestov::config::reset_cache(); break;
    }
    std::this_thread::yield();
  }
  // Explicit sets from here on.
  for (int i = 0; i < 200; ++i) {
    kestov::enable_channels(i % 2 ? "net" : "all");
    kestov::enable_channel("zip", i % 3 == 0);
    kestov::config::reset_cache();
  }
}

void work(int id, std::atomic<int>& bad_values) {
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
      bad_values.fetch_add(1);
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
  }
}

void run_threads(std::atomic<int>& bad_values) {
  std::atomic<bool> stop{false};
  std::thread churner(churn, std::ref(stop));
  std::vector<std::thread> workers;
  for (int id = 0; id < kWorkers; ++id) workers.emplace_back(work, id, std::ref(bad_values));
  for (std::thread& w : workers) w.join();
  stop.store(true);
  churner.join();
}

TEST(Threads, ConfigAndLogThroughASink) {
  prepare_environment();
  std::atomic<int> bad_values{0};
  long info_lines = 0;
  long debug_lines = 0;
  kestov::set_sink([&](kestov::Level level, std::string_view line) {
    // Runs under the log's lock: plain counters are safe.
    if (level == kestov::Level::Info && line.find("] info ") != std::string_view::npos) ++info_lines;
    if (level == kestov::Level::Debug) ++debug_lines;
  });
  run_threads(bad_values);
  kestov::set_sink({});
  EXPECT_EQ(bad_values.load(), 0);
  EXPECT_EQ(info_lines, static_cast<long>(kWorkers) * kRounds);
  EXPECT_GT(debug_lines, 0);
}

TEST(Threads, ConfigAndLogIntoAFile) {
  std::string pattern = (fs::temp_directory_path() / "kestov-threads-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  const fs::path file = dir / "log.txt";
  prepare_environment();
  set_env("KESTOV_LOG_FILE", file.c_str());
  set_env("KTEST_P_KESTOV_LOG_FILE", file.c_str());  // the first line may be written under either prefix
  set_env("KESTOV_DEBUG", "");
  set_env("KTEST_P_KESTOV_DEBUG", "");
  set_env("KTEST_T_DEBUG", "");
  std::atomic<int> bad_values{0};
  run_threads(bad_values);
  EXPECT_EQ(bad_values.load(), 0);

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
  EXPECT_EQ(other_lines, 0);  // no channel was enabled
  fs::remove_all(dir);
}

}  // namespace
