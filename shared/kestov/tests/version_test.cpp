// Release versions: parsing table with the 2^31 boundary, comparison, and the release tag scan.
#include "kestov/version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kestov::version::Triple;

// Turns a parse result into "none" or "major.minor.patch", so each table row is a plain string
// comparison and a failure prints readably.
std::string show(const std::optional<Triple>& t) {
    if (!t) return "none";
    return std::to_string(t->major) + "." + std::to_string(t->minor) + "." + std::to_string(t->patch);
}

// Exactly three non-empty decimal parts are accepted, with one optional leading v or V. Leading
// zeros are dropped even past ten digits, so "0002147483647" is accepted. Any part of 2147483648
// or more is rejected, whichever position it is in. Whitespace, signs, suffixes, a doubled prefix
// and a trailing newline are all rejected.
TEST(VersionParse, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.3", "1.2.3"},
        {"v1.2.3", "1.2.3"},
        {"V10.0.1", "10.0.1"},
        {"01.002.3", "1.2.3"},
        {"0.0.0", "0.0.0"},
        {"2147483647.2147483647.2147483647", "2147483647.2147483647.2147483647"},
        {"0002147483647.0.0", "2147483647.0.0"},
        {"2147483648.0.0", "none"},
        {"0.2147483648.0", "none"},
        {"0.0.2147483648", "none"},
        {"0.0.99999999999999999999", "none"},
        {"1.2", "none"},
        {"1.2.3.4", "none"},
        {"1..3", "none"},
        {"1.2.", "none"},
        {".1.2", "none"},
        {"v", "none"},
        {"V", "none"},
        {"", "none"},
        {" 1.2.3", "none"},
        {"1.2.3 ", "none"},
        {"1.2.3-rc1", "none"},
        {"vv1.2.3", "none"},
        {"x1.2.3", "none"},
        {"+1.2.3", "none"},
        {"1.-2.3", "none"},
        {"1.2.3\n", "none"},
        {"1.", "none"},
        {"1", "none"},
        {"..", "none"},
    };
    // The streamed text names the input that failed, and the quotes make leading or trailing
    // spaces visible.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(show(kestov::version::parse(text)), expected) << "'" << text << "'";
    }
}

// compare returns -1, 0 or 1, and the first part that differs decides. For example, 1.3.0 is above
// 1.2.99 because minor is checked before patch.
TEST(VersionCompare, MajorThenMinorThenPatch) {
    const struct {
        Triple a, b;
        int expected;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, 0},
        {{1, 2, 3}, {1, 2, 4}, -1},
        {{1, 2, 10}, {1, 2, 9}, 1},
        {{1, 3, 0}, {1, 2, 99}, 1},
        {{2, 0, 0}, {1, 99, 99}, 1},
        {{0, 0, 0}, {2147483647, 0, 0}, -1},
        {{2147483647, 2147483647, 2147483647}, {2147483647, 2147483647, 2147483646}, 1},
    };
    // The INT_MAX rows check that comparing values at the top of the range still gives the right
    // sign.
    for (const auto& c : cases) EXPECT_EQ(kestov::version::compare(c.a, c.b), c.expected);
}

// is_newer is true only when both sides parse and the candidate compares strictly greater; equal
// versions and an unparsable side on either end both give false.
TEST(VersionIsNewer, Table) {
    const struct {
        const char* candidate;
        const char* current;
        bool expected;
    } cases[] = {
        {"1.2.10", "1.2.9", true},
        {"1.2.9", "1.2.10", false},
        {"v1.2.3", "1.2.3", false},
        {"V2.0.0", "1.99.99", true},
        {"2147483647.0.0", "2147483646.9.9", true},
        {"2147483648.0.0", "1.0.0", false},  // unparsable candidate
        {"1.0.0", "garbage", false},
        {"garbage", "1.0.0", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestov::version::is_newer(c.candidate, c.current), c.expected) << c.candidate << " vs " << c.current;
    }
}

// The scan finds the first "tag_name" key anywhere in the text, including inside nested objects.
// Whitespace is allowed around the colon. The value must be a quoted string and is cut at the next
// quote; a missing colon, a non-string value or a missing closing quote gives nullopt.
TEST(VersionTag, ScansForTheFirstTagName) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"tag_name":"V2.0.0"})", "V2.0.0"},
        {R"({"tag_name" :  "v1.2.3", "name": "x"})", "v1.2.3"},
        {"{\"tag_name\":\t\r\n \"v1\"}", "v1"},
        {R"({"tag_name":""})", ""},
        {R"({"assets":{"tag_name":"nested"},"tag_name":"outer"})", "nested"},
        {R"({"tag_name":"a\"b"})", "a\\"},  // escapes are not read: the value ends at the escaped quote
        {R"({"name":"v1.0.0"})", std::nullopt},
        {R"({tag_name:"v1.0.0"})", std::nullopt},
        {R"({"tag_name" "v1.0.0"})", std::nullopt},
        {R"({"tag_name": v1.0.0})", std::nullopt},
        {R"({"tag_name": 5, "x": "y"})", std::nullopt},
        {R"({"tag_name": ")", std::nullopt},
        {R"({"tag_name": "unterminated)", std::nullopt},
        {R"({"tag_name":)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(kestov::version::tag_from_release_json(json), expected) << json;
    }
}

}  // namespace
