// The player-file writer's queue: writes run in order on the writer thread, and a write of a file still queued
// gives its place to the newer write of that file, while a running one is left to finish. A file's pending edits:
// put back when a write fails and carried by the next, tried again by the writer itself, tried once more by the end,
// and gone once a write took them.
#include "app/file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// A write of a file's edits that records what each try was given, and fails while fail() says so.
struct RecordedWrites {
    std::mutex mutex;
    std::vector<std::string> tries;  // "a=1 b=2" and, after it, " (retry)" / " (last)"
    std::vector<std::chrono::steady_clock::time_point> at;
    std::atomic<bool> failing{false};

    pc_file_edits_write write() {
        return [this](const pc_file_edits& edits, const pc_file_write_try& attempt) {
            std::string line;
            for (const pc_file_edit& edit : edits)
                line += (line.empty() ? "" : " ") + edit.key + "=" + pc_file_edit_value<std::string>(edit);
            if (attempt.retry) line += " (retry)";
            if (attempt.last) line += " (last)";
            const std::lock_guard lock(mutex);
            tries.push_back(line);
            at.push_back(std::chrono::steady_clock::now());
            return !failing.load();
        };
    }
    std::string all() {
        const std::lock_guard lock(mutex);
        std::string text;
        for (const std::string& line : tries) text += line + "\n";
        return text;
    }
    size_t count() {
        const std::lock_guard lock(mutex);
        return tries.size();
    }
};

std::shared_ptr<const void> text_value(const char* text) { return std::make_shared<const std::string>(text); }

const char* outcome_word(pc_file_write_outcome outcome) {
    switch (outcome) {
    case pc_file_write_outcome::queued: return "queued";
    case pc_file_write_outcome::written: return "written";
    case pc_file_write_outcome::failed: return "failed";
    case pc_file_write_outcome::refused: return "refused";
    }
    return "?";
}

// Before the start each edit's write runs at once: a failed one's edits go out with the next write of the file, a
// key changed meanwhile with its newer value in the place of its first change; edits a write took are gone, never
// written again over what came later.
TEST(FileWriter, AFailedWriteKeepsItsEditsForTheNextOne) {
    const ChildOutcome outcome = run_in_child([] {
        RecordedWrites writes;
        const auto edit = [&](const char* key, const char* value, bool fail) {
            writes.failing = fail;
            std::printf("%s ", outcome_word(pc_file_writer_edit("f", key, text_value(value), writes.write())));
        };
        edit("a", "1", true);
        edit("b", "2", false);
        edit("a", "3", false);
        edit("a", "4", true);
        edit("b", "5", true);
        edit("a", "6", false);
        edit("c", "7", true);
        std::printf("| unwritten c=%s",
                    pc_file_edit_value<std::string>(pc_file_edit{"c", pc_file_writer_unwritten("f", "c")}).c_str());
        std::printf(" a=%s\n%s", pc_file_writer_unwritten("f", "a") == nullptr ? "none" : "some", writes.all().c_str());
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "failed written written failed failed written failed | unwritten c=7 a=none\n"
              "a=1\n"
              "a=1 b=2\n"
              "a=3\n"
              "a=4\n"
              "a=4 b=5\n"
              "a=6 b=5\n"
              "c=7\n");
}

// Once started, a failed file is tried again by the writer itself, after pauses that grow but stay a few seconds,
// until a try lands; then it is left alone.
TEST(FileWriter, TheWriterTriesAFailedFileAgainByItself) {
    const ChildOutcome outcome = run_in_child([] {
        RecordedWrites writes;
        pc_file_writer_start();
        writes.failing = true;
        (void)pc_file_writer_edit("f", "a", text_value("1"), writes.write());
        while (writes.count() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        writes.failing = false;
        while (writes.count() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::printf("%s", writes.all().c_str());
        const std::lock_guard lock(writes.mutex);
        for (size_t i = 1; i < writes.at.size(); ++i)
            std::fprintf(stderr, "pause %.2f s\n",
                         std::chrono::duration<double>(writes.at[i] - writes.at[i - 1]).count());
        double longest = 0;
        for (size_t i = 1; i < writes.at.size(); ++i)
            longest = std::max(longest, std::chrono::duration<double>(writes.at[i] - writes.at[i - 1]).count());
        const double first = std::chrono::duration<double>(writes.at[1] - writes.at[0]).count();
        const double last = std::chrono::duration<double>(writes.at[4] - writes.at[3]).count();
        return first < last && longest < 10.0 ? 0 : 1;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    EXPECT_EQ(outcome.out, "a=1\na=1 (retry)\na=1 (retry)\na=1 (retry)\na=1 (retry)\n") << outcome.err;
}

// The end: the writes queued before it run, a file whose edits still fail gets one last try and its keys are named
// at error level, a file that can be written by then is; and what is asked for afterwards is refused and said.
TEST(FileWriter, TheFinishTriesOnceMoreAndNamesWhatIsLost) {
    const ChildOutcome outcome = run_in_child([] {
        RecordedWrites lost;
        RecordedWrites saved;
        pc_file_writer_start();
        lost.failing = true;
        saved.failing = true;
        (void)pc_file_writer_edit("lost.json", "a", text_value("1"), lost.write());
        pc_file_writer_wait();
        (void)pc_file_writer_edit("lost.json", "b", text_value("2"), lost.write());
        (void)pc_file_writer_edit("saved.json", "c", text_value("3"), saved.write());
        pc_file_writer_wait();
        saved.failing = false;
        pc_file_writer_finish();
        std::printf("%s", outcome_word(pc_file_writer_edit("saved.json", "d", text_value("4"), saved.write())));
        std::printf("\nlost:\n%ssaved:\n%s", lost.all().c_str(), saved.all().c_str());
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    // The retry pauses may let the writer try a file once more before the end's drain: those lines are left out.
    std::string out;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("(retry)") == std::string::npos || line.find("(last)") != std::string::npos) out += line + "\n";
    EXPECT_EQ(out, "refused\nlost:\na=1\na=1 b=2\na=1 b=2 (retry) (last)\nsaved:\nc=3\nc=3 (retry) (last)\n")
        << outcome.err;
    EXPECT_NE(outcome.err.find("error: app: not saved: lost.json (a, b)\n"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("not saved: saved.json"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("warning: app: not saved, asked for while the game ends: saved.json (d)\n"),
              std::string::npos)
        << outcome.err;
}

}  // namespace
