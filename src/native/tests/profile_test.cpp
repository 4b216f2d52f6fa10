// The profile on the threads that use it in the program: levels marked on the game thread while the main thread
// and a control worker read them and the player-file writer writes them. Run in the ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/file_writer.h"
#include "app/pc_config.h"
#include "native/profile.h"
#include "testing/child_process.h"

namespace {

using test_support::ChildOutcome;
using test_support::read_text;
using test_support::run_in_child;
using test_support::TempDir;

TEST(Profile, LevelsMarkedWhileOthersReadAndTheWriterWritesAllLand) {
    TempDir dir;
    const std::string path = dir.file("profile.json");
    const ChildOutcome outcome = run_in_child([&] {
        setenv("TOLVERCAST_PROFILE", path.c_str(), 1);
        setenv("TOLVERCAST_LOG_LEVEL", "warning", 1);
        pc_config_load();
        pc_file_writer_start();
        std::atomic<bool> done{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < 2; ++r) {
            readers.emplace_back([&] {
                int last = 0;
                while (!done.load()) {
                    const int highest = pc_profile_highest_completed();
                    if (highest < last || (highest > 0 && pc_profile_completed(highest) != 1)) ++bad;
                    last = highest;
                }
            });
        }
        std::thread game([] {
            for (int n = 1; n <= kProfileLevels; ++n) pc_profile_mark_completed(n);
        });
        game.join();
        pc_file_writer_wait();
        done = true;
        for (std::thread& reader : readers) reader.join();
        pc_profile_forget();
        std::printf("%d %d", bad.load(), pc_profile_highest_completed());
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, "0 90") << outcome.err;
    EXPECT_EQ(outcome.err, "");
    ProfileLevels all{};
    for (int n = 1; n <= kProfileLevels; ++n) all[static_cast<size_t>(n)] = true;
    EXPECT_EQ(read_text(path), pc_profile_format(all));
}

}  // namespace
