// The game log: trimming and cutting, sinks, category levels, the capture and
// the signal-safe line writer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/game_log.h"
#include "testing/child_process.h"

namespace {

using test_support::ChildOutcome;
using test_support::read_text;
using test_support::run_in_child;
using test_support::TempDir;

// One call of the sink, held in owned strings so that it outlives the pointers the log passed for
// that call.
struct Received {
    int level;
    std::string category;
    std::string message;
};

// The sink callback: context is the address of the std::vector<Received> handed to
// tolvercast_log_configure, and each delivered line is appended as one element in order.
void collect(void* context, int level, const char* category, const char* message) {
    static_cast<std::vector<Received>*>(context)->push_back({level, category, message});
}

// Sends the log to a vector for the test's lifetime.
class LogTest : public ::testing::Test {
protected:
    // The minimum level is INFO, so DEBUG and TRACE lines are dropped in every fixture test unless
    // the test changes the level itself.
    void SetUp() override { tolvercast_log_configure(TOLVERCAST_LOG_INFO, collect, &received_); }
    // Ends any capture still open on this thread (end returns 0 when none is active) and detaches
    // collect before received_ is destroyed, so a later write cannot reach the vector.
    void TearDown() override {
        tolvercast_log_capture_end();
        tolvercast_log_configure(TOLVERCAST_LOG_INFO, nullptr, nullptr);
    }
    std::vector<Received> received_;
};

// Each case passes its text through "%s" so that it is never read as a format, and it expects
// exactly one delivery. Only trailing \n and \r are trimmed, and line breaks inside the text stay.
TEST_F(LogTest, MessagesReachTheSinkTrimmedAndCut) {
    struct Case {
        const char* name;
        const char* category;
        std::string text;
        std::string expected_category;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"trailing line breaks", "game", "abc\n\r\n", "game", "abc"},
        {"only line breaks", "game", "\n\r\n", "game", ""},
        {"inner line breaks stay", "game", "a\nb\n", "game", "a\nb"},
        {"5000 characters cut to 2047", "game", std::string(5000, 'm'), "game", std::string(2047, 'm')},
        {"null category written as app", nullptr, "x", "app", "x"},
    };
    // received_ is cleared for each case, so index 0 is always that case's line.
    for (const Case& c : cases) {
        received_.clear();
        // A null category reaches the sink as "app", as the last case shows.
        tolvercast_log_write(TOLVERCAST_LOG_INFO, c.category, "%s", c.text.c_str());
        ASSERT_EQ(received_.size(), 1u) << c.name;
        EXPECT_EQ(received_[0].level, TOLVERCAST_LOG_INFO) << c.name;
        EXPECT_EQ(received_[0].category, c.expected_category) << c.name;
        EXPECT_EQ(received_[0].message, c.expected) << c.name;
    }
}

// Format arguments are expanded before delivery ("shown %d" with 1 gives "shown 1"). Raising the
// minimum to ERROR then drops a WARNING that INFO would have passed.
TEST_F(LogTest, MinimumLevelFiltersMessages) {
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "game", "hidden");
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "game", "shown %d", 1);
    tolvercast_log_set_level(TOLVERCAST_LOG_ERROR);
    EXPECT_EQ(tolvercast_log_level(), TOLVERCAST_LOG_ERROR);
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "game", "hidden");
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game", "shown %d", 2);
    ASSERT_EQ(received_.size(), 2u);
    EXPECT_EQ(received_[0].message, "shown 1");
    EXPECT_EQ(received_[1].message, "shown 2");
}

// A 4-byte buffer takes "abcde" as "abcd", with no terminator and no line feed. The second write,
// "more", finds no room and adds nothing, so end reports the 4 bytes used.
TEST_F(LogTest, CaptureTakesWhatFitsAndSkipsTheSink) {
    char small[4];
    ASSERT_EQ(tolvercast_log_capture_begin(small, sizeof small), 1);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "abcde");
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "more");
    EXPECT_EQ(tolvercast_log_capture_end(), 4u);
    EXPECT_EQ(std::string(small, 4), "abcd");  // no room left for the line feed

    // In a capture, each line is trimmed and then given one line feed, so "one\n" stays "one\n"
    // and does not become "one\n\n". The level filter still applies, so the DEBUG line is absent.
    // Captured lines never reach the sink, so received_ stays empty.
    char room[32];
    ASSERT_EQ(tolvercast_log_capture_begin(room, sizeof room), 1);
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "one\n");
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "game", "below the level");
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game", "two");
    const size_t used = tolvercast_log_capture_end();
    EXPECT_EQ(std::string(room, used), "one\ntwo\n");
    EXPECT_TRUE(received_.empty());

    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "after");  // the sink again
    ASSERT_EQ(received_.size(), 1u);
    // Once the capture has ended, a second end has nothing to report and returns 0.
    EXPECT_EQ(tolvercast_log_capture_end(), 0u);
}

// A null buffer or a zero size returns 0 and starts nothing. A second begin while a capture is
// active also returns 0. TearDown ends the capture that this test leaves open.
TEST_F(LogTest, CaptureRefusals) {
    char buffer[8];
    EXPECT_EQ(tolvercast_log_capture_begin(nullptr, 8), 0);
    EXPECT_EQ(tolvercast_log_capture_begin(buffer, 0), 0);
    ASSERT_EQ(tolvercast_log_capture_begin(buffer, sizeof buffer), 1);
    EXPECT_EQ(tolvercast_log_capture_begin(buffer, sizeof buffer), 0);  // already active
}

// The capture is kept per thread: a line written on another thread goes to the sink, and this
// thread's buffer stays empty, so end returns 0.
TEST_F(LogTest, CaptureBelongsToItsThread) {
    char buffer[16];
    ASSERT_EQ(tolvercast_log_capture_begin(buffer, sizeof buffer), 1);
    std::thread other([] { tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "elsewhere"); });
    other.join();
    EXPECT_EQ(tolvercast_log_capture_end(), 0u);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].message, "elsewhere");
}

// How many of the received lines carry the text, and how many further ones the summaries told.
struct RepeatCount {
    size_t passed = 0;
    size_t told = 0;
};

// A summary line has the form "last message repeated N more times: <text>". stoul reads N from
// just after the prefix and stops at the first non-digit, so "last message repeated 140 more
// times: T" adds 140 to told. A line that equals the text adds 1 to passed, whatever its level.
RepeatCount count_repeats(const std::vector<Received>& lines, const std::string& text) {
    RepeatCount count;
    const std::string summary = "last message repeated ";
    for (const Received& r : lines) {
        if (r.message == text) ++count.passed;
        const std::string tail = " more times: " + text;
        // The size check keeps the start offset given to compare inside the message, and it
        // rejects a summary that has no count.
        if (r.message.rfind(summary, 0) == 0 && r.message.size() > tail.size() &&
            r.message.compare(r.message.size() - tail.size(), tail.size(), tail) == 0) {
            count.told += std::stoul(r.message.substr(summary.size()));
        }
    }
    return count;
}

// A second is over when the clock says so; no test assumes how fast the lines before it went.
void wait_past_a_second(std::chrono::steady_clock::time_point since) {
    // 1100 ms rather than 1000 gives a margin, so the log's own second has surely ended when the
    // loop stops.
    while (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(1100)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// 150 identical ERROR lines are written in a burst. Only the first few pass each second, and the
// rest are counted.
TEST_F(LogTest, RepeatedErrorLinesAreCutToAFewASecondAndCounted) {
    const std::string text = "level-6 handler faulted at $012345";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 150; ++i) tolvercast_log_write(TOLVERCAST_LOG_ERROR, "runtime", "%s", text.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(received_.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(received_[i].message, text) << "the first few pass";
    RepeatCount during = count_repeats(received_, text);
    // The bound allows five for each whole second plus one, because the burst may cross a second
    // boundary. For example, a burst of 0.3 s gives static_cast 0 and so a limit of 5.
    EXPECT_LE(during.passed, 5u * (static_cast<size_t>(seconds) + 1)) << "five a second at most";

    // Other texts, and identical lines below error level, are not held back.
    for (int i = 0; i < 6; ++i) tolvercast_log_write(TOLVERCAST_LOG_ERROR, "runtime", "other %d", i);
    // Identical lines at WARNING level are not held back, so all 8 of them arrive.
    for (int i = 0; i < 8; ++i) tolvercast_log_write(TOLVERCAST_LOG_WARNING, "runtime", "%s", text.c_str());
    size_t warnings = 0;
    for (const Received& r : received_) warnings += r.level == TOLVERCAST_LOG_WARNING && r.message == text ? 1 : 0;
    EXPECT_EQ(warnings, 8u);
    // Each "other i" text is new and arrives exactly once, even while the repeated error text is
    // being held back.
    for (int i = 0; i < 6; ++i) {
        const std::string other = "other " + std::to_string(i);
        size_t seen = 0;
        for (const Received& r : received_) seen += r.message == other ? 1 : 0;
        EXPECT_EQ(seen, 1u) << other;
    }

    // When the second is over, the next line of any kind tells how many were held back; every one
    // of the 150 is either passed on or counted.
    wait_past_a_second(start + std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    // The first line after the second has ended causes the summary of the held-back lines to be
    // sent just before it.
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "something else");
    const RepeatCount after = count_repeats(received_, text);
    // count_repeats ignores the level, so the 8 warnings join the 150 errors: passed plus told
    // must come to 158.
    EXPECT_EQ(after.passed + after.told, 150u + 8u) << "the warnings count as passed";
    EXPECT_GT(after.told, 0u);
    EXPECT_EQ(received_.back().message, "something else");
    // The summary is the line just before "something else", and it carries the level and category
    // of the held-back line, not those of the line that caused it.
    const Received& summary = received_[received_.size() - 2];
    EXPECT_EQ(summary.level, TOLVERCAST_LOG_ERROR);
    EXPECT_EQ(summary.category, "runtime");

    // A new second passes the text again, and nothing more is told.
    received_.clear();
    // The held-back count was already reported, so in the new second the text passes on its own,
    // with no summary in front of it.
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "runtime", "%s", text.c_str());
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].message, text);
}

// Category slots are never freed, so the table is filled in a child.
TEST(LogCategories, LevelsNamesAndTheSeventeenthCategory) {
    // The four results in the first group are 0001: null, empty and 32-character names are
    // refused, and a 31-character name takes a slot.
    const ChildOutcome outcome = run_in_child([] {
        std::string out;
        out += std::to_string(tolvercast_log_set_category_level(nullptr, 0));
        out += std::to_string(tolvercast_log_set_category_level("", 0));
        out += std::to_string(tolvercast_log_set_category_level(std::string(32, 'c').c_str(), 0));
        out += std::to_string(tolvercast_log_set_category_level(std::string(31, 'c').c_str(), 0));
        out += ";";
        // Group two gives 1011101. After audio is set to ERROR, WARNING is off and ERROR is on.
        // Setting audio again reuses its slot, and TRACE is then on for it. "game" has no slot and
        // falls to the global minimum, which rejects TRACE. A null category passes INFO.
        out += std::to_string(tolvercast_log_set_category_level("audio", TOLVERCAST_LOG_ERROR));
        out += std::to_string(tolvercast_log_is_enabled(TOLVERCAST_LOG_WARNING, "audio"));
        out += std::to_string(tolvercast_log_is_enabled(TOLVERCAST_LOG_ERROR, "audio"));
        out += std::to_string(tolvercast_log_set_category_level("audio", TOLVERCAST_LOG_TRACE));  // same slot
        out += std::to_string(tolvercast_log_is_enabled(TOLVERCAST_LOG_TRACE, "audio"));
        out += std::to_string(tolvercast_log_is_enabled(TOLVERCAST_LOG_TRACE, "game"));  // the minimum level
        out += std::to_string(tolvercast_log_is_enabled(TOLVERCAST_LOG_INFO, nullptr));
        out += ";";
        // The long name and "audio" already hold two slots, so c3 to c16 fill the table to 16 and
        // all succeed.
        for (int i = 3; i <= 16; ++i)
            out += std::to_string(tolvercast_log_set_category_level(("c" + std::to_string(i)).c_str(), 1));
        out += ";" + std::to_string(tolvercast_log_set_category_level("c17", 1));
        out += std::to_string(tolvercast_log_set_category_level("audio", 2));  // existing names still change
        std::fputs(out.c_str(), stdout);
        return 0;
    });
    // c17 finds no free slot and returns 0, while "audio" still holds a slot and can still be
    // changed, which gives "01".
    EXPECT_EQ(outcome.out, "0001;1011101;11111111111111;01");
}

// The default sink writes "level: category: message" and a line feed to stderr. A null category
// becomes "app", level 9 is written as "unknown", and DEBUG falls below the default minimum.
TEST(LogDefaultSink, WritesLevelCategoryAndMessageToStandardError) {
    const ChildOutcome outcome = run_in_child([] {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "hello %s", "there");
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, nullptr, "bad");
        tolvercast_log_write(9, "odd", "level");
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "game", "hidden");
        return 0;
    });
    EXPECT_EQ(outcome.err, "info: game: hello there\nerror: app: bad\nunknown: odd: level\n");
}

// A signal line is "error: signal: ", the message, then " $" followed by eight uppercase hex
// digits for each value, and a line feed. It goes to both stderr and the signal file. The whole
// line is at most 256 bytes; when it does not fit, it is cut at 256 bytes with no line feed.
TEST(LogSignal, LinesGoToStandardErrorAndTheSignalFile) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string message;
        std::vector<uint32_t> values;
        bool null_values;
        std::string expected;
    };
    const std::string long_text(300, 'L');
    const std::string fits(240, 'F');  // 15 + 240 + line feed = 256
    const std::vector<Case> cases = {
        {"message and values", "x", {1, 255}, false, "error: signal: x $00000001 $000000FF\n"},
        {"all hex digits", "v", {0x89ABCDEF, 0x01234567}, false, "error: signal: v $89ABCDEF $01234567\n"},
        {"null values ignored", "y", {7}, true, "error: signal: y\n"},
        {"exactly 256 bytes with the line feed", fits, {}, false, "error: signal: " + fits + "\n"},
        {"cut at 256 bytes without a line feed", long_text, {}, false, ("error: signal: " + long_text).substr(0, 256)},
        {"values cut too",
         std::string(230, 'V'),
         {1, 2, 3},
         false,
         ("error: signal: " + std::string(230, 'V') + " $00000001 $00000002").substr(0, 256)},
    };
    for (const Case& c : cases) {
        // The pointer difference gives each case's index, so each case writes its own file.
        const std::string path = dir.file(std::string("signal-") + std::to_string(&c - cases.data()) + ".log");
        const ChildOutcome outcome = run_in_child([&] {
            // The child exits with 1 if the signal file cannot be set, and the status check then
            // names the case.
            if (!tolvercast_log_signal_file(path.c_str())) return 1;
            // With a null values pointer, the count of 1 in the "null values ignored" case writes
            // no values.
            tolvercast_log_signal_hex(c.message.c_str(), c.null_values ? nullptr : c.values.data(), c.values.size());
            return 0;
        });
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_EQ(outcome.err, c.expected) << c.name;
        EXPECT_EQ(read_text(path), c.expected) << c.name;
    }
}

// A plain message from a signal handler: the default sink's line, from a handler that really
// runs, under the same enable test; nothing into another sink's stream, nothing to the signal file.
TEST(LogSignal, APlainMessageFromAHandlerIsTheDefaultSinksLine) {
    TempDir dir;
    const ChildOutcome outcome = run_in_child([&] {
        tolvercast_log_signal_file(dir.file("signal.log").c_str());
        // "quiet" is set to ERROR, so the WARNING line sent for it from the handler is dropped.
        tolvercast_log_set_category_level("quiet", TOLVERCAST_LOG_ERROR);
        struct sigaction action {};
        // Only the first two calls produce output. A null category is written as "app", the DEBUG
        // line falls below the minimum, "quiet" is below its level, and the null message yields no
        // line in the expected stderr.
        action.sa_handler = [](int) {
            tolvercast_log_signal_message(TOLVERCAST_LOG_INFO, "app", "stopped");
            tolvercast_log_signal_message(TOLVERCAST_LOG_WARNING, nullptr, "no category");
            tolvercast_log_signal_message(TOLVERCAST_LOG_DEBUG, "app", "below the minimum");
            tolvercast_log_signal_message(TOLVERCAST_LOG_WARNING, "quiet", "below the category's level");
            tolvercast_log_signal_message(TOLVERCAST_LOG_ERROR, "app", nullptr);
        };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        // The first raise runs with the default sink, so the handler's lines reach stderr.
        raise(SIGUSR1);
        std::vector<Received> received;
        tolvercast_log_configure(TOLVERCAST_LOG_INFO, collect, &received);
        raise(SIGUSR1);  // another sink: it may not be signal-safe, so nothing is written
        // Printing 0 shows that the second raise did not add anything to collect's vector either.
        std::printf("%zu", received.size());
        return 0;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "info: app: stopped\nwarning: app: no category\n");
    EXPECT_EQ(outcome.out, "0");
    EXPECT_EQ(read_text(dir.file("signal.log")), "");
}

// The first print gives "-100;": signal_fd is -1 before any file is set, and both a null path and
// a path in a missing folder are refused. The second print gives "111": both files open and the
// descriptor is valid. A null message leaves an empty field, which leaves two spaces before
// "$0000000A". The line goes only to b.log, because b.log replaced a.log.
TEST(LogSignal, NullMessageAndFileRefusals) {
    TempDir dir;
    const ChildOutcome outcome = run_in_child([&] {
        std::printf("%d%d%d;", tolvercast_log_signal_fd(), tolvercast_log_signal_file(nullptr),
                    tolvercast_log_signal_file(dir.file("no/such/folder").c_str()));
        const int first = tolvercast_log_signal_file(dir.file("a.log").c_str());
        const int fd = tolvercast_log_signal_fd();
        const int second = tolvercast_log_signal_file(dir.file("b.log").c_str());  // replaces the first
        std::printf("%d%d%d", first, fd >= 0 ? 1 : 0, second);
        const uint32_t value = 10;
        tolvercast_log_signal_hex(nullptr, &value, 1);
        return 0;
    });
    EXPECT_EQ(outcome.out, "-100;111");
    EXPECT_EQ(outcome.err, "error: signal:  $0000000A\n");
    EXPECT_EQ(read_text(dir.file("a.log")), "");
    EXPECT_EQ(read_text(dir.file("b.log")), "error: signal:  $0000000A\n");
}

}  // namespace
