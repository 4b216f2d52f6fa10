// The command line, word by word: options with and without their values, the disk paths in
// order and their limit, and the self-test that ends the reading.
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "app/pc_config.h"
#include "program/command_line.h"

namespace {

// One row of the table: the words after the program's name and every field parse_command_line is
// expected to fill from them. The last three fields have defaults, so rows without a problem stop
// after vk_selftest.
struct Case {
    const char* name;
    std::vector<const char*> words;  // after the program's name
    std::vector<std::string> paths;
    // Expected level: 0 both when no --level is given and when its word is refused, as the
    // "nothing" and "7x" rows show.
    int level;
    const char* load;  // null: none
    bool headless;
    bool hidden;
    // Expected http_port: 0 when --http is absent, when its word is refused, and when it is a
    // whole number of 0 or below.
    int http;
    bool vk_selftest;
    const char* missing = nullptr;  // the option standing last without its value
    const char* surplus = nullptr;  // the first path past Disk.4
    int refused = 0;                // number words that are not wholly a number
};

// Builds an argv for each row, parses it and compares every field. It then checks that
// command_line_problems gives one line per missing value, one per surplus path and one per refused
// number. In "both at once", for example, the missing --load and the surplus "e" make 1 + 1 + 0 =
// 2 lines.
TEST(CommandLine, Table) {
    const std::vector<Case> cases = {
        {"nothing", {}, {}, 0, nullptr, false, false, 0, false},
        {"level and three paths",
         {"--level", "12", "a", "b", "c"},
         {"a", "b", "c"},
         12,
         nullptr,
         false,
         false,
         0,
         false},
        {"a final --level has no value", {"a", "--level"}, {"a"}, 0, nullptr, false, false, 0, false, "--level"},
        {"a final --load has no value", {"--load"}, {}, 0, nullptr, false, false, 0, false, "--load"},
        {"a final --http has no value", {"a", "--http"}, {"a"}, 0, nullptr, false, false, 0, false, "--http"},
        {"a fifth path is surplus",
         {"a", "b", "c", "d", "e", "f"},
         {"a", "b", "c", "d"},
         0,
         nullptr,
         false,
         false,
         0,
         false,
         nullptr,
         "e"},
        {"a value may be any word, and is refused when no number",
         {"--level", "--http"},
         {},
         0,
         nullptr,
         false,
         false,
         0,
         false,
         nullptr,
         nullptr,
         1},
        {"both at once",
         {"a", "b", "c", "d", "--headless", "e", "--load"},
         {"a", "b", "c", "d"},
         0,
         nullptr,
         true,
         false,
         0,
         false,
         "--load",
         "e"},
        {"--disk is a marker", {"--disk", "a", "--disk", "b"}, {"a", "b"}, 0, nullptr, false, false, 0, false},
        {"flags", {"--headless", "a", "--hidden"}, {"a"}, 0, nullptr, true, true, 0, false},
        {"load takes the next word", {"--load", "--headless", "a"}, {"a"}, 0, "--headless", false, false, 0, false},
        {"http port", {"--http", "8080", "a"}, {"a"}, 0, nullptr, false, false, 8080, false},
        {"http 0 stays 0", {"--http", "0", "a"}, {"a"}, 0, nullptr, false, false, 0, false},
        {"numbers are whole or none",
         {"--level", "7x", "--http", "junk"},
         {},
         0,
         nullptr,
         false,
         false,
         0,
         false,
         nullptr,
         nullptr,
         2},
        {"a level in another base", {"--level", "0x5"}, {}, 0, nullptr, false, false, 0, false, nullptr, nullptr, 1},
        {"a level with a plus", {"--level", "+5"}, {}, 0, nullptr, false, false, 0, false, nullptr, nullptr, 1},
        {"a level with a blank", {"--level", " 5"}, {}, 0, nullptr, false, false, 0, false, nullptr, nullptr, 1},
        {"a fraction", {"--level", "1.5"}, {}, 0, nullptr, false, false, 0, false, nullptr, nullptr, 1},
        {"an empty level", {"--level", ""}, {}, 0, nullptr, false, false, 0, false, nullptr, nullptr, 1},
        {"a lone minus", {"--level", "-"}, {}, 0, nullptr, false, false, 0, false, nullptr, nullptr, 1},
        {"leading zeros", {"--level", "007"}, {}, 7, nullptr, false, false, 0, false},
        {"a later whole level wins over a word",
         {"--level", "5x", "--level", "5"},
         {},
         5,
         nullptr,
         false,
         false,
         0,
         false},
        {"negative level", {"--level", "-3"}, {}, -3, nullptr, false, false, 0, false},
        {"level beyond an int", {"--level", "99999999999999"}, {}, 2147483647, nullptr, false, false, 0, false},
        {"a later level wins", {"--level", "3", "--level", "5"}, {}, 5, nullptr, false, false, 0, false},
        {"self-test ends the reading",
         {"a", "--vk-selftest", "--headless", "b"},
         {"a"},
         0,
         nullptr,
         false,
         false,
         0,
         true},
    };
    for (const Case& c : cases) {
        // The program's name comes first and a null closes the array, as in main's argv. The count
        // passed is size minus one, so the null is not counted: "flags" passes 4.
        std::vector<const char*> argv = {"tolvercast"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        argv.push_back(nullptr);
        const CommandLine line = parse_command_line(static_cast<int>(argv.size()) - 1, argv.data());
        // ASSERT rather than EXPECT: if the count is wrong, the path loops below would index
        // against the wrong length.
        ASSERT_EQ(line.count, static_cast<int>(c.paths.size())) << c.name;
        for (size_t i = 0; i < c.paths.size(); ++i) EXPECT_EQ(line.paths[i], c.paths[i]) << c.name << " path " << i;
        // Every slot past the paths read must stay null, so that nothing shows as a fifth or
        // leftover disk.
        for (size_t i = c.paths.size(); i < line.paths.size(); ++i) EXPECT_EQ(line.paths[i], nullptr) << c.name;
        EXPECT_EQ(line.level, c.level) << c.name;
        // A null expectation is compared as a pointer. A set one is compared as a string, so "load
        // takes the next word" proves that "--headless" became the value and not a flag.
        if (c.load == nullptr) {
            EXPECT_EQ(line.load_path, nullptr) << c.name;
        } else {
            EXPECT_STREQ(line.load_path, c.load) << c.name;
        }
        EXPECT_EQ(line.headless, c.headless) << c.name;
        EXPECT_EQ(line.hidden, c.hidden) << c.name;
        EXPECT_EQ(line.http_port, c.http) << c.name;
        EXPECT_EQ(line.vk_selftest, c.vk_selftest) << c.name;
        // STREQ counts two null pointers as equal, so the rows without a missing value or surplus
        // path pass on null.
        EXPECT_STREQ(line.missing_value, c.missing) << c.name;
        EXPECT_STREQ(line.surplus_path, c.surplus) << c.name;
        EXPECT_EQ(command_line_problems(line).size(),
                  (c.missing ? 1u : 0u) + (c.surplus ? 1u : 0u) + static_cast<size_t>(c.refused))
            << c.name;
    }
}

// Each word the start refuses is named with what to do instead.
TEST(CommandLine, ProblemsNameTheWord) {
    // Each row pairs the words with the exact problem lines, in order. Where several problems
    // occur, the surplus-path line comes first, then the missing value, then the refused numbers.
    // An empty list means the start accepts every word, including a negative level and an http of
    // 0.
    const struct {
        std::vector<const char*> words;
        std::vector<std::string> lines;
    } cases[] = {
        {{"a", "b", "c", "d", "Disk.5"},
         {"'Disk.5' would be a fifth disk path: the game takes Disk.1 to Disk.4 and no more"}},
        {{"a", "--level"}, {"--level stands last without its value: give a level number after it"}},
        {{"--load"}, {"--load stands last without its value: give a savestate file after it"}},
        {{"a", "b", "c", "--http"},
         {"--http stands last without its value: give a port number from 1 to 65535 after it"}},
        {{"a", "b", "c", "d", "e", "--http"},
         {"'e' would be a fifth disk path: the game takes Disk.1 to Disk.4 and no more",
          "--http stands last without its value: give a port number from 1 to 65535 after it"}},
        {{"a", "--level", "3", "--load", "s.sav", "--http", "80"}, {}},
        {{"a", "--level", "5x"}, {"--level needs a whole level number, not '5x'"}},
        {{"--http", "5x", "a"}, {"--http needs a port number from 1 to 65535, not '5x'"}},
        {{"--level", "0x5", "--http", "+80", "a", "b", "c", "d", "e"},
         {"'e' would be a fifth disk path: the game takes Disk.1 to Disk.4 and no more",
          "--level needs a whole level number, not '0x5'", "--http needs a port number from 1 to 65535, not '+80'"}},
        {{"--level", "-4", "--http", "0"}, {}},
    };
    // argv is built as in the table test: the program's name first, a null last, and a count
    // without the null.
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"tolvercast"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        argv.push_back(nullptr);
        EXPECT_EQ(command_line_problems(parse_command_line(static_cast<int>(argv.size()) - 1, argv.data())), c.lines);
    }
}

}  // namespace

namespace {

// A port word is decimal digits only, whole, and from 1 to 65535. Signs, blanks, hex prefixes, the
// empty word, null and overlong numbers are refused. Leading zeros are allowed: "00065535" is
// still 65535.
TEST(CommandLine, PortNumbersAreWholeAndFrom1To65535) {
    const struct {
        const char* text;
        bool port;
    } cases[] = {
        {"1", true},      {"8080", true},   {"65535", true}, {"0", false},
        {"65536", false}, {"70000", false}, {"-80", false},  {"80x", false},
        {"", false},      {" 80", false},   {"+80", false},  {"99999999999999999999", false},
        {"080", true},    {"044023", true}, {"0x50", false}, {"00065535", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_port_number(c.text), c.port) << "'" << c.text << "'";
    EXPECT_FALSE(is_port_number(nullptr));
    // http_text keeps the word even when it is out of range, so a problem line can quote it as
    // given.
    const char* argv[] = {"tolvercast", "--http", "70000", nullptr};
    EXPECT_STREQ(parse_command_line(3, argv).http_text, "70000");
    // Leading zeros are read as decimal: "044023" becomes 44023, not an octal value.
    const char* leading_zeros[] = {"tolvercast", "--http", "044023", nullptr};
    EXPECT_EQ(parse_command_line(3, leading_zeros).http_port, 44023);
}

// The word after --http: a port, nothing (a whole number of 0 or below), or a word the start refuses.
TEST(CommandLine, HttpWordsArePortsNothingOrRefused) {
    // http_word sorts a word into one of three classes. A port is 1 to 65535. "untouched" is a
    // whole number of 0 or below, including "-0" and a negative too long for any integer.
    // "refused" is everything else.
    const struct {
        const char* text;
        HttpWord kind;
    } cases[] = {
        {"1", HttpWord::port},
        {"65535", HttpWord::port},
        {"0", HttpWord::untouched},
        {"00", HttpWord::untouched},
        {"-0", HttpWord::untouched},
        {"-80", HttpWord::untouched},
        {"-99999999999999999999", HttpWord::untouched},
        {"65536", HttpWord::refused},
        {"99999999999999999999", HttpWord::refused},
        {"80x", HttpWord::refused},
        {"-80x", HttpWord::refused},
        {"", HttpWord::refused},
        {"-", HttpWord::refused},
        {" 80", HttpWord::refused},
        {"+80", HttpWord::refused},
        {"0x50", HttpWord::refused},
    };
    for (const auto& c : cases) EXPECT_EQ(http_word(c.text), c.kind) << "'" << c.text << "'";
    EXPECT_EQ(http_word(nullptr), HttpWord::refused);
    // 65535 followed by any digit is refused, never read as 65535.
    for (char last = '0'; last <= '9'; ++last) {
        const std::string word = std::string("65535") + last;
        EXPECT_EQ(http_word(word.c_str()), HttpWord::refused) << word;
        EXPECT_FALSE(is_port_number(word.c_str())) << word;
        const char* argv[] = {"tolvercast", "--http", word.c_str(), nullptr};
        EXPECT_EQ(parse_command_line(3, argv).http_port, 0) << word;
    }
}

// The setting http from the environment or an override reads every word as --http does: the same
// port, off where --http asks for nothing, and no port (-1) where it is refused; only the empty
// word, refused on the command line, leaves the setting off. (A quoted number in the settings file
// is no port either: the built program's tests show it.)
TEST(CommandLine, TheSettingHttpReadsEveryWordAsTheCommandLineDoes) {
    // The words cover valid ports with and without leading zeros, zero and negatives, hex in both
    // letter cases, a blank before or after, a sign, letters, a lone blank or minus, and a number
    // too long for any integer.
    const char* words[] = {"1",
                           "80",
                           "080",
                           "044023",
                           "0018968",
                           "65535",
                           "65536",
                           "0",
                           "00",
                           "-0",
                           "-80",
                           "-99999999999999999999",
                           "0x50",
                           "0X50",
                           "0x4A38",
                           " 18968",
                           "18968 ",
                           "+80",
                           "18968x",
                           "port",
                           " ",
                           "-",
                           "99999999999999999999"};
    // Clears any inherited value, so the override check in the first pass is not mixed with an
    // environment value.
    unsetenv("TOLVERCAST_HTTP");
    for (const char* word : words) {
        const char* argv[] = {"tolvercast", "--http", word, nullptr};
        const CommandLine line = parse_command_line(3, argv);
        const HttpWord kind = http_word(word);
        // The expected setting is the parsed port for a port word, 0 for an untouched word, and -1
        // for a refused one. "0x50", for example, is refused on the command line and so must read
        // as -1 here.
        const int expected = kind == HttpWord::port ? line.http_port : kind == HttpWord::untouched ? 0 : -1;
        // Only port words give --http a value above 0. Untouched and refused words both leave
        // http_port at 0.
        EXPECT_EQ(kind == HttpWord::port, line.http_port > 0) << "'" << word << "'";
        // The override is cleared again before the environment is set, so the second check reads
        // the environment value alone.
        pc_cfg_set("http", word);
        EXPECT_EQ(pc_cfg_port("http", nullptr, 0), expected) << "'" << word << "' as an override";
        pc_cfg_set("http", nullptr);
        setenv("TOLVERCAST_HTTP", word, 1);
        // shown must receive the word exactly as given. " 18968" keeps its blank, and the longest
        // word, 21 characters, fits in 64 bytes.
        char shown[64];
        EXPECT_EQ(pc_cfg_port("http", shown, sizeof shown), expected) << "'" << word << "' in the environment";
        EXPECT_STREQ(shown, word);
        unsetenv("TOLVERCAST_HTTP");
    }
    // With neither an override nor an environment value, the setting reads as 0, which means off.
    EXPECT_EQ(pc_cfg_port("http", nullptr, 0), 0) << "unset";
    // An empty environment value is present but holds no word. The setting still reads 0, while
    // the same empty word after --http is refused.
    setenv("TOLVERCAST_HTTP", "", 1);
    EXPECT_EQ(pc_cfg_port("http", nullptr, 0), 0) << "empty";
    unsetenv("TOLVERCAST_HTTP");
    EXPECT_EQ(http_word(""), HttpWord::refused);
}

}  // namespace
