// Environment configuration: conversion tables, caching, prefixes and variable-name overrides.
#include "kestov/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// Declared here so the fixture and the last test can walk every NAME=value entry of the process
// environment directly.
extern char** environ;

namespace {

// The third argument 1 overwrites an existing variable. An ASSERT inside a void helper ends only
// this helper, not the calling test, but the failure is still recorded.
void set_env(const char* name, const std::string& value) { ASSERT_EQ(setenv(name, value.c_str(), 1), 0); }

// Each test starts from the configuration a process starts with (no prefix, no name overrides, nothing cached),
// also after other tests in the same process, and leaves the environment as it found it.
class FreshConfig : public testing::Test {
protected:
    // The snapshot is taken before anything is changed. Each entry is copied into a std::string
    // because the char* entries of environ may not stay valid once later setenv or clearenv calls
    // run.
    void SetUp() override {
        for (char** entry = environ; *entry != nullptr; ++entry) saved_environment_.emplace_back(*entry);
        kestov::config::set_prefix("");
        kestov::config::set_channel_env("");
        kestov::config::set_log_file_env("");
        // The cache is reset after the prefix and both name overrides are set back to empty, so no
        // value cached under an earlier test's settings can answer this test's first read.
        kestov::config::reset_cache();
    }
    // clearenv drops whatever the test added, and replaying the snapshot restores every variable
    // the test changed or removed. The config cache is not touched here; the next SetUp resets it.
    void TearDown() override {
        ASSERT_EQ(clearenv(), 0);
        for (const std::string& entry : saved_environment_) {
            // The entry is split at the first '=' only, so a value that itself holds '=' stays
            // whole: "A=b=c" gives the name "A" and the value "b=c".
            const std::size_t equals = entry.find('=');
            set_env(entry.substr(0, equals).c_str(), entry.substr(equals + 1));
        }
    }

private:
    // Copies of the "NAME=value" entries taken in SetUp, replayed by TearDown.
    std::vector<std::string> saved_environment_;
};
using ConfigNumber = FreshConfig;
using ConfigFlag = FreshConfig;
using ConfigCache = FreshConfig;
using ConfigPrefix = FreshConfig;
using ConfigActive = FreshConfig;

// One row for number(): the raw text, or nullptr to leave the variable unset, and the value
// expected with the default 77.
struct NumberCase {
    const char* value;  // nullptr: unset
    long expected;
};

// number() converts like strtol with base 0, plus a 0b/0B binary prefix. The default is returned
// only when no digit converts, and trailing junk is ignored: "0b102" gives 2, and "08" gives 0
// because the '0' converts as octal and the '8' stops it. Out-of-range input clamps to LONG_MAX or
// LONG_MIN.
TEST_F(ConfigNumber, ConvertsLikeStrtolWithBinary) {
    // These lengths assume a 64-bit long: 63 ones is 2^63-1, which is LONG_MAX. 64 ones and "1"
    // followed by 63 zeros (2^63) are both just past it.
    const std::string ones63(63, '1');
    const std::string ones64(64, '1');
    const std::string two_to_63 = "1" + std::string(63, '0');
    const NumberCase cases[] = {
        {nullptr, 77},
        {"", 77},
        {"42", 42},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0xg", 0},  // "0" converts, the rest is ignored
        {"0b101", 5},
        {"0B11", 3},
        {"-0b101", -5},
        {"+0b1", 1},
        {" \t0b110", 6},
        {"0b", 0},
        {"0b2", 0},
        {"0b102", 2},
        {"017", 15},
        {"08", 0},
        {"-017", -15},
        {" -0x10", -16},
        {"\t+0X7fz", 127},
        {" -8", -8},
        {"\n\t 42", 42},
        {"+7", 7},
        {"12abc", 12},
        {"12 34", 12},
        {"abc", 77},
        {" ", 77},
        {"-", 77},
        {"+", 77},
        {"- 1", 77},
        {"9223372036854775807", LONG_MAX},
        {"9223372036854775808", LONG_MAX},
        {"99999999999999999999999", LONG_MAX},
        {"-9223372036854775808", LONG_MIN},
        {"-99999999999999999999999", LONG_MIN},
        {"0x7fffffffffffffff", LONG_MAX},
        {"0x10000000000000000", LONG_MAX},
    };
    // Every case reads its own variable name, so a value cached by an earlier case can never
    // answer a later one.
    int index = 0;
    for (const NumberCase& c : cases) {
        const std::string name = "KTEST_NUM_" + std::to_string(index++);
        // For the nullptr row nothing is set, so number() sees an absent variable and must give
        // the default.
        if (c.value) set_env(name.c_str(), c.value);
        EXPECT_EQ(kestov::config::number(name, 77), c.expected) << "value '" << (c.value ? c.value : "(unset)") << "'";
    }

    // The negative side allows one more value: -(2^63-1) is -LONG_MAX, -2^63 is exactly LONG_MIN,
    // and 65 ones clamp to LONG_MIN. The 100 leading zeros do not count toward overflow, so the
    // result is 3.
    const std::pair<std::string, long> binary_edges[] = {
        {"0b" + ones63, LONG_MAX},
        {"0b" + ones64, LONG_MAX},
        {"0b" + two_to_63, LONG_MAX},
        {"-0b" + ones63, -LONG_MAX},
        {"-0b" + two_to_63, LONG_MIN},
        {"-0b" + ones64 + "1", LONG_MIN},
        {"0b" + std::string(100, '0') + "11", 3},
    };
    // The index continues from the table above, so these names never collide with the earlier
    // ones.
    for (const auto& [value, expected] : binary_edges) {
        const std::string name = "KTEST_NUM_" + std::to_string(index++);
        set_env(name.c_str(), value);
        EXPECT_EQ(kestov::config::number(name, 77), expected) << "value '" << value << "'";
    }
}

// A set variable is false only when its whole text is one of 0, false, no or off, in any letter
// case. Surrounding whitespace (" 0", "off ") or any other text, including the empty string, makes
// it true. Only an unset variable is false by absence.
TEST_F(ConfigFlag, FalseWordsInAnyCaseElseTrue) {
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false}, {"", true},     {"0", false},   {"false", false}, {"FALSE", false}, {"No", false},
        {"nO", false},    {"OFF", false}, {"off", false}, {" 0", true},     {"2", true},      {"1", true},
        {"yes", true},    {"off ", true}, {"00", true},   {"n", true},      {"falsey", true}, {"\t0", true},
    };
    int index = 0;
    for (const auto& [value, expected] : cases) {
        const std::string name = "KTEST_FLAG_" + std::to_string(index++);
        if (value) set_env(name.c_str(), value);
        EXPECT_EQ(kestov::config::flag(name), expected) << "value '" << (value ? value : "(unset)") << "'";
    }
}

// An empty variable and an unset one differ only for present() and flag(). text() gives "" for
// both, and number() falls back to the default for both because no digit converts.
TEST_F(ConfigCache, EmptyAndUnsetVariables) {
    set_env("KTEST_EMPTY", "");
    unsetenv("KTEST_UNSET");
    EXPECT_TRUE(kestov::config::present("KTEST_EMPTY"));
    EXPECT_EQ(kestov::config::text("KTEST_EMPTY"), "");
    EXPECT_TRUE(kestov::config::flag("KTEST_EMPTY"));
    EXPECT_EQ(kestov::config::number("KTEST_EMPTY", -3), -3);

    EXPECT_FALSE(kestov::config::present("KTEST_UNSET"));
    EXPECT_EQ(kestov::config::text("KTEST_UNSET"), "");
    EXPECT_FALSE(kestov::config::flag("KTEST_UNSET"));
    EXPECT_EQ(kestov::config::number("KTEST_UNSET", -3), -3);
}

// The first read of a name is kept, and that includes its absence: KTEST_C_LATE stays absent after
// it is set. Only reset_cache lets the changed environment show.
TEST_F(ConfigCache, FirstReadIsKeptUntilReset) {
    // Each row: the first value, the value after the environment changes, what the readers show in between.
    set_env("KTEST_C_TEXT", "first");
    set_env("KTEST_C_NUM", "10");
    set_env("KTEST_C_FLAG", "on");
    unsetenv("KTEST_C_LATE");
    EXPECT_EQ(kestov::config::text("KTEST_C_TEXT"), "first");
    EXPECT_EQ(kestov::config::number("KTEST_C_NUM", 0), 10);
    EXPECT_TRUE(kestov::config::flag("KTEST_C_FLAG"));
    EXPECT_FALSE(kestov::config::present("KTEST_C_LATE"));

    set_env("KTEST_C_TEXT", "second");
    set_env("KTEST_C_NUM", "20");
    set_env("KTEST_C_FLAG", "off");
    set_env("KTEST_C_LATE", "now");
    EXPECT_EQ(kestov::config::text("KTEST_C_TEXT"), "first");
    EXPECT_EQ(kestov::config::number("KTEST_C_NUM", 0), 10);
    EXPECT_TRUE(kestov::config::flag("KTEST_C_FLAG"));
    EXPECT_FALSE(kestov::config::present("KTEST_C_LATE"));
    EXPECT_EQ(kestov::config::text("KTEST_C_LATE"), "");

    kestov::config::set_prefix("");  // the prefix in force: nothing is forgotten
    EXPECT_EQ(kestov::config::text("KTEST_C_TEXT"), "first");

    // After the reset every reader takes the current environment, including the variable that was
    // unset at its first read.
    kestov::config::reset_cache();
    EXPECT_EQ(kestov::config::text("KTEST_C_TEXT"), "second");
    EXPECT_EQ(kestov::config::number("KTEST_C_NUM", 0), 20);
    EXPECT_FALSE(kestov::config::flag("KTEST_C_FLAG"));
    EXPECT_TRUE(kestov::config::present("KTEST_C_LATE"));
    EXPECT_EQ(kestov::config::text("KTEST_C_LATE"), "now");
}

// References returned before reset_cache, two prefix changes and 1000 new cached names must still
// hold their original text. The fillers grow the cache's storage while the references are held.
TEST_F(ConfigCache, ReferencesOutliveResetAndPrefixChange) {
    set_env("KTEST_REF", "kept-alive");
    set_env("KTEST_LOGF", "/tmp/x.log");
    kestov::config::set_log_file_env("KTEST_LOGF");
    const std::string& value = kestov::config::text("KTEST_REF");
    const std::string& path = kestov::config::log_file_path();
    // The view is taken while the prefix is empty, and the prefix ends empty again, so the view
    // must still read "".
    const std::string_view prefix = kestov::config::prefix();

    set_env("KTEST_REF", "replaced");
    kestov::config::reset_cache();
    kestov::config::set_prefix("KTEST_OTHER_");
    for (int i = 0; i < 1000; ++i) kestov::config::text("FILLER_" + std::to_string(i));
    kestov::config::set_prefix("");
    kestov::config::reset_cache();

    // Under ASan a freed string would be reported here.
    EXPECT_EQ(value, "kept-alive");
    EXPECT_EQ(path, "/tmp/x.log");
    EXPECT_EQ(prefix, "");
    // A fresh read after the reset sees the new value, while the reference taken earlier keeps the
    // old one.
    EXPECT_EQ(kestov::config::text("KTEST_REF"), "replaced");
}

// With an empty prefix the default names are KESTOV_DEBUG and KESTOV_LOG_FILE. A prefix is put
// before every name text() reads and before both default names. A name set by set_channel_env or
// set_log_file_env is used as given, so MYDEBUG is read rather than APP_MYDEBUG.
TEST_F(ConfigPrefix, NamesAreBuiltFromThePrefix) {
    EXPECT_EQ(kestov::config::prefix(), "");
    EXPECT_EQ(kestov::config::channel_env(), "KESTOV_DEBUG");
    EXPECT_EQ(kestov::config::log_file_env(), "KESTOV_LOG_FILE");

    set_env("X", "bare");
    set_env("APP_X", "prefixed");
    set_env("MYDEBUG", "plain-override");
    set_env("APP_MYDEBUG", "wrong");
    set_env("APP_KESTOV_DEBUG", "app-channels");
    EXPECT_EQ(kestov::config::text("X"), "bare");

    // X was cached as "bare" above, but under the prefix the name read is APP_X, a different name,
    // so its own value shows.
    kestov::config::set_prefix("APP_");
    EXPECT_EQ(kestov::config::prefix(), "APP_");
    EXPECT_EQ(kestov::config::text("X"), "prefixed");
    EXPECT_EQ(kestov::config::channel_env(), "APP_KESTOV_DEBUG");
    EXPECT_EQ(kestov::config::log_file_env(), "APP_KESTOV_LOG_FILE");
    EXPECT_EQ(kestov::config::channel_list(), "app-channels");

    kestov::config::set_channel_env("MYDEBUG");
    EXPECT_EQ(kestov::config::channel_env(), "MYDEBUG");
    EXPECT_EQ(kestov::config::channel_list(), "plain-override");
    // An empty override falls back to the prefixed default name.
    kestov::config::set_channel_env("");
    EXPECT_EQ(kestov::config::channel_list(), "app-channels");

    set_env("MYLOG", "/tmp/mylog");
    kestov::config::set_log_file_env("MYLOG");
    EXPECT_EQ(kestov::config::log_file_env(), "MYLOG");
    EXPECT_EQ(kestov::config::log_file_path(), "/tmp/mylog");
    kestov::config::set_log_file_env("");
    EXPECT_EQ(kestov::config::log_file_env(), "APP_KESTOV_LOG_FILE");

    // Back to no prefix, the read is of X again, which gives its cached "bare".
    kestov::config::set_prefix("");
    EXPECT_EQ(kestov::config::text("X"), "bare");
}

// active() reads the environment at each call and lists the NAME=value entries whose name starts
// with the prefix, sorted. KTEST_ACTX is left out because the prefix ends in '_'. KTEST_ACT_0
// sorts first because '0' comes before 'A'.
TEST_F(ConfigActive, ListsLiveEntriesWithThePrefixSorted) {
    set_env("KTEST_ACT_B", "2");
    set_env("KTEST_ACT_A", "1");
    set_env("KTEST_ACTX", "not-mine");
    kestov::config::set_prefix("KTEST_ACT_");
    EXPECT_EQ(kestov::config::active(), (std::vector<std::string>{"KTEST_ACT_A=1", "KTEST_ACT_B=2"}));
    set_env("KTEST_ACT_0", "live");  // no cache involved
    EXPECT_EQ(kestov::config::active(),
              (std::vector<std::string>{"KTEST_ACT_0=live", "KTEST_ACT_A=1", "KTEST_ACT_B=2"}));

    kestov::config::set_prefix("");
    std::vector<std::string> all;
    // With an empty prefix every entry matches, so active() must equal the whole environment,
    // sorted.
    for (char** entry = environ; *entry != nullptr; ++entry) all.emplace_back(*entry);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(kestov::config::active(), all);
}

}  // namespace
