// Line log: line format, output choice, Line cutting and debug channels.
// The output and channel tests each need a fresh log (no file chosen, channels unloaded): they run in a process of
// their own, whether ctest runs them or the program runs them all.
#include "kestov/log.hpp"

#include <gtest/gtest.h>
#include <regex.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestov/config.hpp"

#include "log_capture.hpp"
#include "own_process.h"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

// A failed ASSERT here returns only from this helper, not from the calling test. The test goes on
// and the failure is still recorded.
void set_env(const char* name, const std::string& value) { ASSERT_EQ(setenv(name, value.c_str(), 1), 0); }

// Whole-text match with a POSIX extended regular expression ('$' and '^' anchor the whole text, not lines).
bool matches(const std::string& text, const std::string& pattern) {
    // REG_NOSUB is enough because only a yes or no answer is needed. When regcomp fails there is
    // nothing to free, so regfree is reached only after a successful compile.
    regex_t compiled;
    if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return false;
    }
    const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return found;
}

// Matches a bracketed UTC time with exactly three millisecond digits and a trailing Z. The month
// is limited to 01–12, the day to 01–31 and the hour to 00–23, and the closing bracket must be
// followed by one space.
const std::string kStamp =
    R"(\[[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{3}Z\] )";

// Levels 2 and 3 add ":warn" and ":error" to the tag. Every other value, including the
// out-of-range 7 and -1, gives the bare tag. The sink receives the level unchanged.
TEST(LogFormat, LinesMatchThePatternForEveryLevel) {
    const std::pair<int, std::string> cases[] = {
        {0, R"(\[net\])"},       {1, R"(\[net\])"}, {2, R"(\[net:warn\])"},
        {3, R"(\[net:error\])"}, {7, R"(\[net\])"}, {-1, R"(\[net\])"},
    };
    LogCapture capture;
    for (const auto& [level, tag] : cases) {
        kestov::log(static_cast<kestov::Level>(level), "net", "server started");
        // Lines are logged one at a time on this thread, so the last captured line is the one just
        // written.
        const auto lines = capture.lines();
        ASSERT_FALSE(lines.empty());
        const std::string& line = lines.back().line;
        EXPECT_TRUE(matches(line, "^" + kStamp + tag + " server started$")) << "level " << level << ": " << line;
        EXPECT_EQ(static_cast<int>(lines.back().level), level);
    }
}

// These near-misses show the pattern is strict enough for the positive matches elsewhere to mean
// something.
TEST(LogFormat, PatternRejectsMalformedStamps) {
    const char* wrong[] = {
        "[2026-12-13T02:46:56.789Z] [net]server started",   // no blank after the tag
        "[2026-12-13T02:46:56.78Z] [net] server started",   // two digits of milliseconds
        "[2026-13-13T02:46:56.789Z] [net] server started",  // month 13
        "[2026-12-13 02:46:56.789Z] [net] server started",  // no T
        "[2026-12-13T02:46:56.789] [net] server started",   // no Z
    };
    const std::string pattern = "^" + kStamp + R"(\[net\] server started$)";
    for (const char* line : wrong) EXPECT_FALSE(matches(line, pattern)) << line;
    EXPECT_TRUE(matches("[2026-12-13T02:46:56.789Z] [net] server started", pattern));
}

TEST(LogFormat, StampIsTheCurrentUtcTime) {
    LogCapture capture;
    // The stamp carries only milliseconds, so "before" is cut to the same precision. Otherwise a
    // stamp taken in the same millisecond could compare below it.
    const auto before = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    kestov::log(kestov::Level::Info, "t", "x");
    const auto after = std::chrono::system_clock::now();
    const std::string line = capture.lines().at(0).line;
    std::tm utc{};
    int millis = 0;
    // sscanf returns the number of fields it converted. 7 means every part of the stamp was read.
    ASSERT_EQ(sscanf(line.c_str(), "[%4d-%2d-%2dT%2d:%2d:%2d.%3dZ]", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                     &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis),
              7);
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, which
    // matches the Z in the stamp.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const auto stamp = std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(millis);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

// Newlines at the start of a message are moved in front of the stamp. Newlines inside or at the
// end stay in the message. An empty message still gives the tag followed by one space.
TEST(LogFormat, LeadingNewlinesComeBeforeTheStamp) {
    const std::pair<std::string, std::string> cases[] = {
        {"\n\nserver started", "^\n\n" + kStamp + R"(\[net\] server started$)"},
        {"", "^" + kStamp + R"(\[net\] $)"},
        {"\n\n\n", "^\n\n\n" + kStamp + R"(\[net\] $)"},
        {"a\nb\n", "^" + kStamp + "\\[net\\] a\nb\n$"},
    };
    LogCapture capture;
    for (const auto& [message, pattern] : cases) {
        kestov::log(kestov::Level::Info, "net", message);
        const std::string line = capture.lines().back().line;
        EXPECT_TRUE(matches(line, pattern)) << line;
    }
}

// The file already holds "earlier", and the expected text keeps it, so the log appends rather than
// truncating.
TEST(LogOutput, AppendsToTheNamedFileLineBuffered) {
    if (ran_in_own_process()) return;
    TempFolder dir;
    const fs::path file = dir.path() / "kestov.log";
    std::ofstream(file) << "earlier\n";
    set_env("KESTOV_LOG_FILE", file.string());
    kestov::log(kestov::Level::Warn, "http", "one");
    kestov::log(kestov::Level::Error, "http", "two");
    const std::string text = TempFolder::read(file);  // readable at once: the stream is line-buffered
    const std::string pattern = "^earlier\n" + kStamp +
                                R"(\[http:warn\] one)"
                                "\n" +
                                kStamp +
                                R"(\[http:error\] two)"
                                "\n$";
    EXPECT_TRUE(matches(text, pattern)) << text;
}

// An empty KESTOV_LOG_FILE sends lines to standard error.
TEST(LogOutput, EmptyPathGoesToStandardError) {
    if (ran_in_own_process()) return;
    set_env("KESTOV_LOG_FILE", "");
    testing::internal::CaptureStderr();
    kestov::log(kestov::Level::Info, "net", "to stderr");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(matches(err, "^" + kStamp +
                                 R"(\[net\] to stderr)"
                                 "\n$"))
        << err;
}

// After a failed open, the log stays on standard error even when the variable changes and the
// config cache is reset. That is why good.log must never appear.
TEST(LogOutput, UnopenableFileChoosesStandardErrorForGood) {
    if (ran_in_own_process()) return;
    TempFolder dir;
    set_env("KESTOV_LOG_FILE", (dir.path() / "missing-folder" / "x.log").string());
    testing::internal::CaptureStderr();
    kestov::log(kestov::Level::Info, "net", "first");
    const fs::path good = dir.path() / "good.log";
    set_env("KESTOV_LOG_FILE", good.string());
    kestov::config::reset_cache();
    kestov::log(kestov::Level::Info, "net", "second");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] first\n"), std::string::npos);
    EXPECT_NE(err.find("] second\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(good));
}

// Opening a FIFO with no reader must not block. The line still reaches standard error, which shows
// the log fell back there.
TEST(LogOutput, FifoWithoutReaderDoesNotHoldTheLog) {
    if (ran_in_own_process()) return;
    TempFolder dir;
    const fs::path fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    set_env("KESTOV_LOG_FILE", fifo.string());
    testing::internal::CaptureStderr();
    kestov::log(kestov::Level::Info, "net", "not stuck");  // a blocking open would wait here for a reader
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] not stuck\n"), std::string::npos);
}

// A character device is accepted as the output, so nothing reaches standard error.
TEST(LogOutput, DeviceIsAcceptedAsTheLogFile) {
    if (ran_in_own_process()) return;
    set_env("KESTOV_LOG_FILE", "/dev/null");
    testing::internal::CaptureStderr();
    kestov::log(kestov::Level::Info, "net", "discarded");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// While a sink is installed, lines go only to the sink and the file is not created. Once the
// capture is destroyed and the sink cleared, the next line opens the file.
TEST(LogOutput, SinkTakesLinesAndTheFileWaits) {
    if (ran_in_own_process()) return;
    TempFolder dir;
    const fs::path file = dir.path() / "later.log";
    set_env("KESTOV_LOG_FILE", file.string());
    {
        LogCapture capture;
        kestov::log(kestov::Level::Info, "net", "to sink");
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_FALSE(fs::exists(file));
    }
    kestov::log(kestov::Level::Info, "net", "to file");
    const std::string text = TempFolder::read(file);
    EXPECT_EQ(text.find("to sink"), std::string::npos);
    EXPECT_NE(text.find("] to file\n"), std::string::npos);
}

// append keeps at most 4096 characters and adds "..." once when input is dropped. Reaching exactly
// 4096 is not truncation. For {4000, 97} the total is 4097: 96 characters of the second append are
// kept and the line is marked truncated.
TEST(LogLine, AppendCutsAt4096Characters) {
    struct Case {
        std::vector<std::size_t> appends;  // lengths of successive appends of 'x'
        std::size_t kept;                  // characters of 'x' kept
        bool truncated;
    };
    const Case cases[] = {
        {{0}, 0, false},           {{4096}, 4096, false},    {{4097}, 4096, true},         {{10000}, 4096, true},
        {{4000, 96}, 4096, false}, {{4000, 97}, 4096, true}, {{4000, 100, 5}, 4096, true}, {{4096, 1}, 4096, true},
        {{4096, 0}, 4096, false},
    };
    for (const Case& c : cases) {
        kestov::Line line;
        for (std::size_t n : c.appends) line.append(std::string(n, 'x'));
        const std::string expected = std::string(c.kept, 'x') + (c.truncated ? "..." : "");
        EXPECT_EQ(line.text, expected) << "appends of " << c.appends.size() << ", first " << c.appends[0];
        EXPECT_EQ(line.truncated, c.truncated);
    }
}

// Flushing an empty line writes nothing. A flush writes the text including any "...", then clears
// both the text and the truncated mark, so the Line can be reused.
TEST(LogLine, FlushWritesAndEmpties) {
    LogCapture capture;
    kestov::Line line;
    line.flush(kestov::Level::Info, "net");
    EXPECT_TRUE(capture.lines().empty());  // an empty line writes nothing

    line.append(std::string(5000, 'y'));
    line.flush(kestov::Level::Warn, "net");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(matches(lines[0].line, "^" + kStamp + R"(\[net:warn\] y{4096}\.\.\.$)"));
    EXPECT_EQ(line.text, "");
    EXPECT_FALSE(line.truncated);
    line.append("again");
    EXPECT_EQ(line.text, "again");
}

// Channel lists read from KESTOV_DEBUG: which names come out enabled.
TEST(LogChannels, EnvironmentListGrammar) {
    if (ran_in_own_process()) return;
    struct Case {
        const char* list;  // nullptr: unset
        std::vector<std::string> on;
        std::vector<std::string> off;
    };
    // The list is split on commas and only spaces are trimmed; a tab stays part of the name. Empty
    // entries are dropped. Names are case-sensitive. Only the lowercase entry "all" turns on every
    // name; "All" and "ALL" are ordinary names.
    const Case cases[] = {
        {nullptr, {}, {"net", "all", ""}},
        {"", {}, {"net", "all"}},
        {" net , all", {"net", "anything", "NET"}, {}},
        {"net", {"net"}, {"NET", "ne", "net ", "all"}},
        {"a,,b, ,", {"a", "b"}, {"", " ", "c"}},
        {"  spaced  ,x", {"spaced", "x"}, {"  spaced  "}},
        {"\tnet", {"\tnet"}, {"net"}},
        {"All", {"All"}, {"all", "net"}},
        {"ALL,net", {"ALL", "net"}, {"zip"}},
    };
    for (const Case& c : cases) {
        if (c.list) {
            set_env("KESTOV_DEBUG", c.list);
        } else {
            unsetenv("KESTOV_DEBUG");
        }
        // The list is cached after it is read, so the cache must be reset before each case to make
        // channel_on read the variable again.
        kestov::config::reset_cache();
        const std::string label = c.list ? c.list : "(unset)";
        for (const std::string& name : c.on) EXPECT_TRUE(kestov::channel_on(name)) << label << ": " << name;
        for (const std::string& name : c.off) EXPECT_FALSE(kestov::channel_on(name)) << label << ": " << name;
    }
}

// enable_channels replaces the whole set, using the same grammar as the environment list. An empty
// list turns everything off.
TEST(LogChannels, EnableChannelsUsesTheSameGrammar) {
    if (ran_in_own_process()) return;
    kestov::enable_channels(" net , all");
    EXPECT_TRUE(kestov::channel_on("zip"));
    kestov::enable_channels("net,\thttp");
    EXPECT_TRUE(kestov::channel_on("net"));
    EXPECT_TRUE(kestov::channel_on("\thttp"));
    EXPECT_FALSE(kestov::channel_on("http"));
    EXPECT_FALSE(kestov::channel_on("NET"));
    kestov::enable_channels("");
    EXPECT_FALSE(kestov::channel_on("net"));
}

// enable_channel adds or removes one exact name on top of the environment list. Through this call
// "all" is an ordinary name, so "c" stays off.
TEST(LogChannels, EnableChannelAddsToTheEnvironmentList) {
    if (ran_in_own_process()) return;
    set_env("KESTOV_DEBUG", "a");
    kestov::enable_channel("b", true);
    EXPECT_TRUE(kestov::channel_on("a"));
    EXPECT_TRUE(kestov::channel_on("b"));
    kestov::enable_channel("a", false);
    EXPECT_FALSE(kestov::channel_on("a"));
    kestov::enable_channel(" b ", false);  // exact bytes: not b
    EXPECT_TRUE(kestov::channel_on("b"));
    kestov::enable_channel("all", true);  // an ordinary name here
    EXPECT_TRUE(kestov::channel_on("all"));
    EXPECT_FALSE(kestov::channel_on("c"));
}

// Removing a single name does not override an "all" entry that came from a list.
TEST(LogChannels, DisablingOneChannelLeavesAllInForce) {
    if (ran_in_own_process()) return;
    kestov::enable_channels("all");
    kestov::enable_channel("x", false);
    EXPECT_TRUE(kestov::channel_on("x"));
}

// The environment list is read once and cached until reset_cache. set_channel_env changes which
// variable is read.
TEST(LogChannels, EnvironmentListIsReadAgainAfterReArm) {
    if (ran_in_own_process()) return;
    set_env("KESTOV_DEBUG", "a");
    EXPECT_TRUE(kestov::channel_on("a"));
    set_env("KESTOV_DEBUG", "b");
    EXPECT_TRUE(kestov::channel_on("a"));  // cached
    kestov::config::reset_cache();
    EXPECT_FALSE(kestov::channel_on("a"));
    EXPECT_TRUE(kestov::channel_on("b"));

    set_env("OTHER_DEBUG", "c");
    kestov::config::set_channel_env("OTHER_DEBUG");
    EXPECT_TRUE(kestov::channel_on("c"));
    EXPECT_FALSE(kestov::channel_on("b"));

    set_env("P_OTHER_DEBUG", "wrong");
    set_env("P_KESTOV_DEBUG", "d");
    // With an empty variable name, the default KESTOV_DEBUG name is used and the prefix is put in
    // front of it. That is why P_KESTOV_DEBUG is read and P_OTHER_DEBUG is not.
    kestov::config::set_channel_env("");
    kestov::config::set_prefix("P_");
    EXPECT_TRUE(kestov::channel_on("d"));
}

// Once enable_channels has been called, later changes to the environment, the cache, the variable
// name or the prefix no longer change the set.
TEST(LogChannels, ExplicitSetIgnoresLaterEnvironment) {
    if (ran_in_own_process()) return;
    set_env("KESTOV_DEBUG", "envchan");
    kestov::enable_channels("mine");
    set_env("KESTOV_DEBUG", "all");
    set_env("OTHER_DEBUG", "all");
    set_env("Q_KESTOV_DEBUG", "all");
    kestov::config::reset_cache();
    kestov::config::set_channel_env("OTHER_DEBUG");
    kestov::config::set_prefix("Q_");
    EXPECT_TRUE(kestov::channel_on("mine"));
    EXPECT_FALSE(kestov::channel_on("envchan"));
    EXPECT_FALSE(kestov::channel_on("other"));
}

// On a disabled channel, flush_debug writes nothing but still empties the text and clears the
// truncated mark. On an enabled channel it writes at Debug level.
TEST(LogChannels, FlushDebugWritesOnlyEnabledChannels) {
    if (ran_in_own_process()) return;
    set_env("KESTOV_DEBUG", "net");
    LogCapture capture;
    kestov::Line line;
    line.append("quiet");
    line.flush_debug("zip");
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(line.text, "");
    line.append(std::string(5000, 'z'));
    line.flush_debug("zip");
    EXPECT_FALSE(line.truncated);

    line.append("loud");
    line.flush_debug("net");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kestov::Level::Debug);
    EXPECT_TRUE(matches(lines[0].line, "^" + kStamp + R"(\[net\] loud$)"));
}

TEST(LogChannels, ChannelHandleFollowsEveryChange) {
    if (ran_in_own_process()) return;
    static const kestov::Channel net("net");
    LogCapture capture;
    kestov::Line line;
    auto write = [&](const char* text) {
        line.append(text);
        line.flush_debug(net);
        const auto lines = capture.lines();
        return !lines.empty() && lines.back().line.ends_with(std::string("] ") + text);
    };
    set_env("KESTOV_DEBUG", "");
    EXPECT_FALSE(write("1"));
    // After the first query, the handle's cache shifted right by one equals the global generation,
    // so later queries can be answered without a new lookup.
    EXPECT_EQ(net.cache.load() >> 1, kestov::detail::g_channel_generation.load());
    EXPECT_FALSE(write("2"));  // answered from the handle's cache

    // Each enable call publishes a new generation, so the handle's cached answer is replaced on
    // the next flush.
    kestov::enable_channel("net", true);
    EXPECT_TRUE(write("3"));
    EXPECT_TRUE(write("4"));
    kestov::enable_channels("zip");
    EXPECT_FALSE(write("5"));
    kestov::enable_channels("all");
    EXPECT_TRUE(write("6"));
    EXPECT_EQ(line.text, "");
}

// The generation is at least 1 from the start, and each enable_channels or enable_channel call
// advances it by exactly one.
TEST(LogChannels, GenerationAdvancesAtEveryPublication) {
    if (ran_in_own_process()) return;
    const std::uint64_t start = kestov::detail::g_channel_generation.load();
    EXPECT_GE(start, 1u);
    kestov::enable_channels("a");
    kestov::enable_channel("b", true);
    EXPECT_EQ(kestov::detail::g_channel_generation.load(), start + 2);
}

}  // namespace
