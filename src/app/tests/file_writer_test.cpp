// The player-file writer's queues: a folder's writes run in order on its thread, another folder's beside them, and a
// file has one write queued that carries every change made meanwhile. A file's pending edits:
// put back when a write fails and carried by the next, tried again by the writer itself, tried once more by the end,
// and gone once a write took them.
#include "app/file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/end_request.h"
#include "testing/child_process.h"

namespace {

using test_support::ChildOutcome;
using test_support::run_in_child;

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

// A write that waits until go (a lock holder that lets go, a slow disk); what it was given is recorded.
struct HeldWrite {
    std::atomic<bool> started{false};
    std::atomic<bool> go{false};
    RecordedWrites writes;
    pc_file_edits_write write() {
        return [this](const pc_file_edits& edits, const pc_file_write_try& attempt) {
            started = true;
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return writes.write()(edits, attempt);
        };
    }
    void wait_started() {
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// One folder's writes run in order, a file's changes made while its write waits or runs go out together in its next
// write; a write that waits in one folder holds up no file of another.
TEST(FileWriter, AFoldersWritesRunInOrderAndAnotherFoldersGoOn) {
    const ChildOutcome outcome = run_in_child([] {
        HeldWrite held;
        RecordedWrites a, b, other;
        pc_file_writer_start();
        (void)pc_file_writer_edit("d/a", "x", text_value("0"), held.write());
        held.wait_started();
        (void)pc_file_writer_edit("d/a", "x", text_value("1"), a.write());
        (void)pc_file_writer_edit("d/b", "y", text_value("1"), b.write());
        (void)pc_file_writer_edit("d/a", "z", text_value("1"), a.write());
        (void)pc_file_writer_edit("d/b", "y", text_value("2"), b.write());
        (void)pc_file_writer_edit("e/c", "w", text_value("1"), other.write());
        // Written while the folder d waits.
        const auto asked = std::chrono::steady_clock::now();
        while (other.count() == 0 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool d_waited = a.count() == 0 && b.count() == 0;
        held.go = true;
        pc_file_writer_wait();
        bool a_first = false;
        {
            const std::lock_guard lock_a(a.mutex);
            const std::lock_guard lock_b(b.mutex);
            a_first = !b.at.empty() && !a.at.empty() && a.at.front() < b.at.front();
        }
        std::printf("other: %sd waited: %d, a before b: %d\nheld: %sa: %sb: %s", other.all().c_str(), d_waited ? 1 : 0,
                    a_first ? 1 : 0, held.writes.all().c_str(), a.all().c_str(), b.all().c_str());
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    EXPECT_EQ(outcome.out, "other: w=1\nd waited: 1, a before b: 1\nheld: x=0\na: x=1 z=1\nb: y=2\n");
}

// One folder named in several ways (relative, absolute, with dots) is one folder: its files wait behind each other,
// never on a second lock descriptor of their own process.
TEST(FileWriter, OneFolderNamedInSeveralWaysIsOneFolder) {
    const ChildOutcome outcome = run_in_child([] {
        HeldWrite held;
        RecordedWrites aliases, other;
        const std::string cwd = std::filesystem::current_path().native();
        pc_file_writer_start();
        (void)pc_file_writer_edit("d/a", "x", text_value("0"), held.write());
        held.wait_started();
        (void)pc_file_writer_edit(cwd + "/d/b", "y", text_value("1"), aliases.write());
        (void)pc_file_writer_edit("./d/../d/c", "z", text_value("1"), aliases.write());
        (void)pc_file_writer_edit("e/c", "w", text_value("1"), other.write());
        const auto asked = std::chrono::steady_clock::now();
        while (other.count() == 0 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool waited = aliases.count() == 0;
        held.go = true;
        pc_file_writer_wait();
        std::printf("waited: %d, written: %d\n", waited ? 1 : 0, static_cast<int>(aliases.count()));
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    EXPECT_EQ(outcome.out, "waited: 1, written: 2\n");
}

// A write that fails while a newer value of its key is edited: the failed value is never put back over the newer
// one, the next write has it; and while a value is being written it is still the file's unwritten value.
TEST(FileWriter, AFailedWriteNeverPutsItsOldValueOverANewerEdit) {
    const ChildOutcome outcome = run_in_child([] {
        HeldWrite held;
        pc_file_writer_start();
        held.writes.failing = true;
        (void)pc_file_writer_edit("f", "a", text_value("1"), held.write());
        held.wait_started();
        const std::shared_ptr<const void> writing = pc_file_writer_unwritten("f", "a");
        std::printf("being written: %s\n",
                    writing == nullptr ? "none" : pc_file_edit_value<std::string>(pc_file_edit{"a", writing}).c_str());
        (void)pc_file_writer_edit("f", "a", text_value("2"), held.write());
        held.go = true;
        while (held.writes.count() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held.writes.failing = false;
        while (pc_file_writer_unwritten("f", "a") != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::printf("%s", held.writes.all().c_str());
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    // The second try fails too (made while failing) and the writer's own retry lands a=2.
    EXPECT_EQ(outcome.out, "being written: 1\na=1\na=2\na=2 (retry)\n") << outcome.err;
}

// The end's lock waits share one limit: the first last try of a folder may wait until the end's limit, and once a
// try of that folder failed in the end the next ones do not wait for its lock again. What asks after the request,
// from any thread but the end's own before the finish, is refused with one line.
TEST(FileWriter, TheEndWaitsForTheLocksOnceAndTakesOnlyItsOwnWrites) {
    const ChildOutcome outcome = run_in_child([] {
        using Clock = std::chrono::steady_clock;
        std::mutex mutex;
        std::string limits;
        // A holder that never lets go: the write waits for it until the limit it was given, 0.2 s at most here.
        const pc_file_edits_write locked = [&](const pc_file_edits& edits, const pc_file_write_try& attempt) {
            const auto now = Clock::now();
            const bool limited = attempt.give_up_by != Clock::time_point::max();
            const double limit = limited ? std::chrono::duration<double>(attempt.give_up_by - now).count() : 0;
            if (limited)
                std::this_thread::sleep_until(std::min(attempt.give_up_by, now + std::chrono::milliseconds(200)));
            const std::lock_guard lock(mutex);
            limits += edits.front().key +
                      (!limited     ? " none"
                       : limit > 25 ? " whole"
                       : limit <= 0 ? " 0"
                                    : " part") +
                      (attempt.last ? " (last)\n" : "\n");
            return false;
        };
        RecordedWrites own;
        // Failed before the start: tried again only by the end.
        (void)pc_file_writer_edit("locked/a", "a", text_value("1"), locked);
        (void)pc_file_writer_edit("locked/b", "b", text_value("1"), locked);
        pc_file_writer_start();
        pc_end_request();
        std::thread([&] {
            std::printf("other thread: %s\n",
                        outcome_word(pc_file_writer_edit("locked/c", "c", text_value("1"), locked)));
        }).join();
        pc_file_writer_close();
        std::printf("the end's own: %s\n",
                    outcome_word(pc_file_writer_edit("own/d", "d", text_value("1"), own.write())));
        const auto finish = Clock::now();
        std::printf("finish: %d\n", pc_file_writer_finish());
        const double took = std::chrono::duration<double>(Clock::now() - finish).count();
        std::printf("after the finish: %s\n",
                    outcome_word(pc_file_writer_edit("locked/e", "e", text_value("1"), locked)));
        const std::lock_guard lock(mutex);
        // The end's own write may start before the finish or after it.
        std::printf("%sown: %s", limits.c_str(), own.all().substr(0, 3).c_str());
        return took < 5.0 ? 0 : 1;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "other thread: refused\nthe end's own: queued\nfinish: 0\nafter the finish: refused\n"
              "a none\nb none\na whole (last)\nb 0 (last)\nown: d=1")
        << outcome.err;
    for (const char* file : {"locked/c (c)", "locked/e (e)"})
        EXPECT_NE(
            outcome.err.find(std::string("warning: app: not saved, asked for while the game ends: ") + file + "\n"),
            std::string::npos)
            << outcome.err;
    for (const char* file : {"locked/a (a)", "locked/b (b)"})
        EXPECT_NE(outcome.err.find(std::string("error: app: not saved: ") + file + "\n"), std::string::npos)
            << outcome.err;
}

// Asked again during the drain (the turn says so), the end stops at once with every edit not on disk named, the one
// being written too.
TEST(FileWriter, TheDrainStopsAtOnceWhenTheEndIsAskedAgain) {
    const ChildOutcome outcome = run_in_child([] {
        HeldWrite held;
        RecordedWrites queued;
        pc_file_writer_start();
        (void)pc_file_writer_edit("f", "a", text_value("1"), held.write());
        held.wait_started();
        (void)pc_file_writer_edit("g", "b", text_value("1"), queued.write());
        static std::atomic<int> turns{0};
        const int stopped = pc_file_writer_finish([] { return ++turns >= 3 ? 1 : 0; });
        std::printf("%d %d %zu", stopped, turns.load(), queued.count());
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    EXPECT_EQ(outcome.out, "1 3 0") << outcome.err;
    EXPECT_NE(outcome.err.find("error: app: not saved: f (a)\n"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("error: app: not saved: g (b)\n"), std::string::npos) << outcome.err;
}

}  // namespace
