// The player-file writer's queue: writes run in order on the writer thread, and a write of a file still queued
// gives its place to the newer write of that file, while a running one is left to finish.
#include "app/file_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "testing/child_process.h"

namespace {

using test_support::ChildOutcome;
using test_support::run_in_child;

TEST(FileWriter, ANewerWriteOfAQueuedFileTakesItsPlace) {
    const ChildOutcome outcome = run_in_child([] {
        std::mutex mutex;
        std::string order;
        const auto ran = [&](const char* name) {
            return [&, name] {
                const std::lock_guard lock(mutex);
                order += std::string(order.empty() ? "" : " ") + name;
            };
        };
        std::atomic<bool> started{false}, go{false};
        pc_file_writer_start();
        // Running: a later write of its file queues behind it instead of replacing it.
        pc_file_writer_submit_file("a", [&] {
            started = true;
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ran("a0")();
        });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pc_file_writer_submit_file("a", ran("a1"));
        pc_file_writer_submit(ran("x"));
        pc_file_writer_submit_file("b", ran("b1"));
        pc_file_writer_submit_file("a", ran("a2"));
        pc_file_writer_submit(ran("y"));
        pc_file_writer_submit(ran("z"));  // a write of no file is never replaced
        pc_file_writer_submit_file("b", ran("b2"));
        go = true;
        pc_file_writer_wait();
        std::printf("%s", order.c_str());
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    EXPECT_EQ(outcome.out, "a0 a2 x b2 y z");
}

}  // namespace
