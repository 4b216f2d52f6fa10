// Settings lookups, runtime overrides and write-backs. Each case runs in a
// forked child because the file is read once per process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/end_request.h"
#include "app/file_writer.h"
#include "app/game_log.h"
#include "app/pc_config.h"
#include "testing/child_process.h"

// The process environment as a null-terminated array of NAME=VALUE strings;
// clear_settings_environment walks it to find every settings variable the parent passed down.
extern char** environ;

namespace {

using test_support::ChildOutcome;
using test_support::read_text;
using test_support::run_in_child;
using test_support::TempDir;
using test_support::write_text;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Leaves the child with only the settings variables a case gives it.
void clear_settings_environment() {
    // Names are gathered first and unset only after the walk, because unsetenv rearranges the
    // environ array and unsetting during the loop could skip the entry that slides into the freed
    // place.
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // 11 is the length of the "TOLVERCAST_" prefix; the name is cut at the '=', so
        // "TOLVERCAST_WIDESCREEN=480" yields "TOLVERCAST_WIDESCREEN".
        if (std::strncmp(*entry, "TOLVERCAST_", 11) == 0) names.emplace_back(*entry, std::strchr(*entry, '=') - *entry);
    }
    for (const std::string& name : names) unsetenv(name.c_str());
}

// One case's inputs, applied by run_case in a fixed order: the file is written, the environment is
// set, the file is loaded, then the overrides are set. An empty string still writes an empty file,
// unlike null, which leaves no file.
struct Settings {
    const char* file = nullptr;  // null: no configuration file
    Pairs env;
    Pairs overrides;
};

// The names in a folder, sorted, one per line.
std::string folder_listing(const std::string& path) {
    // The names are sorted because directory_iterator gives no fixed order. Tests compare the
    // listing to prove that a write-back leaves no extra file beside the settings file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) out += name + "\n";
    return out;
}

// Prepares a child's settings: the file in dir, the environment, the load
// and the overrides; then prints what probe() returns.
ChildOutcome run_case(const TempDir& dir, const Settings& setup, const std::function<std::string()>& probe) {
    // The child points TOLVERCAST_CONFIG at the case's own folder even when no file is written.
    // This keeps the load away from any other settings file. The overrides come after
    // pc_config_load because they are meant to sit on top of what the load read.
    return run_in_child([&] {
        clear_settings_environment();
        const std::string path = dir.file("tolvercast.json");
        setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
        // The file is written after the variable is set but before the load, which reads it once
        // for the whole child.
        if (setup.file != nullptr) write_text(path, setup.file);
        for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
        pc_config_load();
        for (const auto& [key, value] : setup.overrides) pc_cfg_set(key.c_str(), value.c_str());
        // Whatever probe returns becomes the child's standard output, which the cases compare in
        // ChildOutcome::out.
        std::fputs(probe().c_str(), stdout);
        return 0;
    });
}

// The default of -1 lets "-1" in an expectation mean the key was not found at all. The
// oversized-file and long-key cases rely on this.
std::string int_of(const char* key, int default_value = -1) { return std::to_string(pc_cfg_int(key, default_value)); }

// Formats pc_cfg_bool as "0" or "1", so two calls can be joined, as in "11".
std::string bool_of(const char* key, int default_value = 0) { return std::to_string(pc_cfg_bool(key, default_value)); }

// "<found> <source> <value>" from pc_cfg_show.
std::string show_of(const char* key, size_t size = 64) {
    // The buffer is always 64 bytes; a smaller size only tests truncation and must not exceed 64.
    // "untouched" and "none" show whether pc_cfg_show wrote them. The unset case expects "0
    // default " with an empty text, so the call clears the buffer even when the key is missing.
    char buffer[64] = "untouched";
    const char* source = "none";
    const int found = pc_cfg_show(key, buffer, size, &source);
    return std::to_string(found) + " " + source + " " + buffer;
}

// One named lookup scenario: the settings to prepare, the probe run in the child after the load,
// and its exact expected output.
struct LookupCase {
    const char* name;
    Settings setup;
    std::function<std::string()> probe;
    std::string expected;
};

TEST(Config, LookupsFollowEnvironmentOverridesFileDefault) {
    const std::string long_key(93, 'k');  // quoted, 95 characters: still fits
    // 93 characters are 95 with their quotes and still match. This key, 96 with quotes, does not,
    // so its lookup falls back to -1 and the case expects "5 -1".
    const std::string too_long_key(94, 'k');
    const std::string long_file = "{\"" + long_key + "\": 5, \"" + too_long_key + "\": 6}";
    // The first cases fix the precedence: environment, then override, then file, then default.
    // pc_cfg_show names the winner as "env", "repl", "json" or "default". Later cases pin down the
    // reader: quoted numbers read as 0, only bare true or a nonzero number is true, and escapes
    // are kept literally.
    const std::vector<LookupCase> cases = {
        {"environment beats file",
         {R"({"widescreen": 352})", {{"TOLVERCAST_WIDESCREEN", "480"}}, {}},
         [] { return int_of("widescreen") + " " + show_of("widescreen"); },
         "480 1 env 480"},
        {"environment beats override",
         {nullptr, {{"TOLVERCAST_WIDESCREEN", "480"}}, {{"widescreen", "400"}}},
         [] { return int_of("widescreen"); },
         "480"},
        {"override beats file",
         {R"({"widescreen": 352})", {}, {{"widescreen", "400"}}},
         [] { return int_of("widescreen") + " " + show_of("widescreen"); },
         "400 1 repl 400"},
        {"file beats default",
         {R"({"widescreen": 352})", {}, {}},
         [] { return int_of("widescreen") + " " + show_of("widescreen"); },
         "352 1 json 352"},
        {"unset gives the default and an empty text",
         {R"({"other": 1})", {}, {}},
         [] { return int_of("widescreen", 7) + " " + show_of("widescreen"); },
         "7 0 default "},
        {"environment name is the upper-cased key",
         {nullptr, {{"TOLVERCAST_MODERN_CONTROLS", "1"}}, {}},
         [] { return bool_of("modern_controls") + bool_of("Modern_Controls"); },
         "11"},
        {"hexadecimal number", {R"({"widescreen": 0x1E0})", {}, {}}, [] { return int_of("widescreen"); }, "480"},
        {"quoted number reads as 0", {R"({"widescreen": "480"})", {}, {}}, [] { return int_of("widescreen"); }, "0"},
        {"quoted true reads false",
         {R"({"fullscreen": "true"})", {}, {}},
         [] { return bool_of("fullscreen", 1); },
         "0"},
        {"bare true reads true", {R"({"fullscreen": true})", {}, {}}, [] { return bool_of("fullscreen"); }, "1"},
        {"number 1 reads true", {R"({"fullscreen": 1})", {}, {}}, [] { return bool_of("fullscreen"); }, "1"},
        {"bare false reads false", {R"({"fullscreen": false})", {}, {}}, [] { return bool_of("fullscreen", 1); }, "0"},
        {"environment word with leading blanks",
         {nullptr, {{"TOLVERCAST_FULLSCREEN", "  true"}}, {}},
         [] { return bool_of("fullscreen"); },
         "1"},
        {"key first seen inside a string value is still found",
         {R"({"note": "widescreen", "widescreen": 480})", {}, {}},
         [] { return int_of("widescreen", 9); },
         "480"},
        {"quoted name that is only a value is not a key",
         {R"({"note": "widescreen", "list": ["widescreen" , 1]})", {}, {}},
         [] { return int_of("widescreen", 9); },
         "9"},
        {"name after an escaped quote is inside another key",
         {R"({"a\"widescreen": 1, "widescreen": 480})", {}, {}},
         [] { return int_of("widescreen", 9); },
         "480"},
        {"colon may follow after white space",
         {"{\"widescreen\"\n :\t 480}", {}, {}},
         [] { return int_of("widescreen"); },
         "480"},
        {"quoted value keeps escaped characters literally",
         {R"({"name": "a\"b\\c\n"})", {}, {}},
         [] { return show_of("name"); },
         "1 json a\"b\\cn"},
        {"bare value ends at a separator",
         {R"({"renderer": tolren,"x": 1})", {}, {}},
         [] { return show_of("renderer"); },
         "1 json tolren"},
        {"value cut to the buffer",
         {R"({"renderer": "vanilla"})", {}, {}},
         [] { return show_of("renderer", 4); },
         "1 json van"},
        {"string default when unset",
         {nullptr, {}, {}},
         [] {
             // A 16-byte buffer is enough for "auto". An unset key returns 0 and copies the given
             // default, giving "0auto".
             char buffer[16];
             const int found = pc_cfg_string("renderer", "auto", buffer, sizeof buffer);
             return std::to_string(found) + buffer;
         },
         "0auto"},
        {"quoted key of 95 characters fits, 96 does not",
         {long_file.c_str(), {}, {}},
         [&] { return int_of(long_key.c_str()) + " " + int_of(too_long_key.c_str()); },
         "5 -1"},
        {"file-only lookups ignore environment and overrides",
         {R"({"widescreen": 352, "name": "x"})", {{"TOLVERCAST_WIDESCREEN", "480"}}, {{"name", "y"}}},
         [] {
             // The pc_config_* calls read the file text alone. The environment's 480 and the
             // override "y" are ignored, so the result joins 352, found 1, "x" and the missing
             // key's default 1 into "3521x1".
             char buffer[8];
             const int found = pc_config_str("name", buffer, sizeof buffer);
             return std::to_string(pc_config_int("widescreen", 0)) + std::to_string(found) + buffer +
                    std::to_string(pc_config_bool("missing", 1));
         },
         "3521x1"},
        {"no file: defaults", {nullptr, {}, {}}, [] { return int_of("widescreen", 3); }, "3"},
        {"empty file: defaults", {"", {}, {}}, [] { return int_of("widescreen", 3); }, "3"},
        {"modern controls fall back to the shared flag",
         {R"({"modern_controls": true, "modern_controls_controller": false})", {}, {}},
         [] {
             // With modern_controls true and modern_controls_controller false, keyboard and touch
             // take the shared flag (1), the pad takes its own false (0), and any is 1, giving
             // "1011".
             return std::to_string(pc_modern_kb()) + std::to_string(pc_modern_pad()) +
                    std::to_string(pc_modern_touch()) + std::to_string(pc_modern_any());
         },
         "1011"},
        {"modern controls off by default", {nullptr, {}, {}}, [] { return std::to_string(pc_modern_any()); }, "0"},
    };
    // Each case gets a fresh folder and child. EXPECT rather than ASSERT lets every case report,
    // and the case name tags each failure.
    for (const LookupCase& c : cases) {
        TempDir dir;
        const ChildOutcome outcome = run_case(dir, c.setup, c.probe);
        // A crash or a nonzero status in the child fails the case, and the child's standard error
        // is shown.
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << c.name << ": " << outcome.err;
        EXPECT_EQ(outcome.out, c.expected) << c.name;
    }
}

// The limit is exact: 1048576 bytes are read, and one more makes the load skip the whole file with
// a warning.
TEST(Config, FileOverOneMebibyteIsIgnored) {
    TempDir dir;
    std::string big = "{\"widescreen\": 480, \"pad\": \"";
    // The prefix is 28 bytes, so 1048576 - 28 - 2 = 1048546 'x's plus the closing quote and brace
    // make the text exactly 1048576 bytes.
    big.append(1048576 - big.size() - 2, 'x');
    big += "\"}";  // exactly 1 MiB: still read
    const ChildOutcome at_limit = run_case(dir, {big.c_str(), {}, {}}, [] { return int_of("widescreen"); });
    EXPECT_EQ(at_limit.out, "480");
    // The same folder is reused; run_case writes the file again. At 1048577 bytes the lookup falls
    // to the -1 default.
    big += " ";
    const ChildOutcome over = run_case(dir, {big.c_str(), {}, {}}, [] { return int_of("widescreen"); });
    EXPECT_EQ(over.out, "-1");
    EXPECT_EQ(over.err, "warning: config: " + dir.file("tolvercast.json") +
                            " not loaded (larger than 1048576 bytes); its settings are not used\n");
}

// A named pipe would block the load until a writer came; a folder cannot be
// read. Both are refused at once and the defaults apply.
TEST(Config, SettingsPathThatIsNotARegularFileIsRefused) {
    // make creates the non-regular object at the settings path; still later checks that the object
    // is still of that type, so nothing replaced it.
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
        std::function<bool(mode_t)> still;
    };
    const std::vector<Case> cases = {
        {"named pipe", [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; },
         [](mode_t mode) { return S_ISFIFO(mode); }},
        {"folder", [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; },
         [](mode_t mode) { return S_ISDIR(mode); }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("tolvercast.json");
        // Without the object the case would test a missing file instead, so the loop stops here.
        ASSERT_TRUE(c.make(path)) << c.name;
        const ChildOutcome outcome = run_in_child([&] {
            clear_settings_environment();
            setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
            alarm(5);  // a blocked load ends the child instead of the test run
            // The load refuses the path and reports it. The write-back that follows refuses too
            // and returns -1, yet the value takes effect as an override: "3 -1 1" is default 3,
            // written -1, fullscreen 1.
            pc_config_load();
            const int written = pc_cfg_persist("fullscreen", "true");
            std::printf("%s %d %d", int_of("widescreen", 3).c_str(), written, pc_cfg_bool("fullscreen", 0));
            return 0;
        });
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << c.name << ": " << outcome.status;
        EXPECT_EQ(outcome.out, "3 -1 1") << c.name;
        EXPECT_EQ(outcome.err, "error: config: not a regular file, ignored: " + path +
                                   "\nerror: config: cannot write " + path +
                                   ": left alone, it was not loaded (not a regular file)\n")
            << c.name;
        // lstat looks at the path itself rather than any target, so a regular file written over it
        // would show.
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << c.name;
        EXPECT_TRUE(c.still(info.st_mode)) << c.name;
        // Only the original name remains, so the refused write left no file of its own behind.
        EXPECT_EQ(folder_listing(dir.path()), "tolvercast.json\n") << c.name;
    }
}

// Each word is read case-insensitively: unset, empty and unknown words give 0, vanilla gives 1,
// tolren gives 2. The probe asks twice to show that the answer stays the same and the warning is
// not repeated.
TEST(Config, RendererModes) {
    const std::vector<std::pair<const char*, std::string>> cases = {{nullptr, "0"},   {"", "0"},       {"tolren", "2"},
                                                                    {"VANILLA", "1"}, {"TolRen", "2"}, {"fancy", "0"}};
    for (const auto& [word, expected] : cases) {
        TempDir dir;
        Settings setup;
        if (word != nullptr) setup.env = {{"TOLVERCAST_RENDERER", word}};
        const ChildOutcome outcome = run_case(dir, setup, [] {
            // The first call is kept in a local so that it surely runs before the second; the
            // order of the two calls inside one + expression is unspecified.
            const int first = pc_render_mode();
            return std::to_string(first) + std::to_string(pc_render_mode());
        });
        EXPECT_EQ(outcome.out, expected + expected) << (word ? word : "unset");
        // Only "fancy" is outside the known words, so only its child may write to standard error.
        const bool unknown = word != nullptr && std::string(word) == "fancy";
        // The unknown word is reported once per process.
        EXPECT_EQ(outcome.err,
                  unknown ? "warning: render: unknown renderer 'fancy' (use vanilla|tolren); using auto\n" : "")
            << (word ? word : "unset");
    }
}

// Trace: k0 to k31 fill the 32 slots and k32 is dropped ("31 -1"). Removing k5 moves k31 into its
// slot ("-1 31"). One freed slot takes k40 but not k41 ("40 -1"). Replacing k0 needs no slot
// ("100"). A second removal of k6 leaves k7 alone ("7").
TEST(Config, OverrideTableHoldsThirtyTwoEntries) {
    TempDir dir;
    const ChildOutcome outcome = run_case(dir, {}, [] {
        std::string out;
        for (int i = 0; i < 33; ++i) pc_cfg_set(("k" + std::to_string(i)).c_str(), std::to_string(i).c_str());
        out += int_of("k31") + " " + int_of("k32") + ";";  // the 33rd is ignored
        pc_cfg_set("k5", nullptr);                         // the last moves into its place
        out += int_of("k5") + " " + int_of("k31") + ";";
        pc_cfg_set("k40", "40");  // room for one again
        pc_cfg_set("k41", "41");
        out += int_of("k40") + " " + int_of("k41") + ";";
        pc_cfg_set("k0", "100");  // replacing needs no room
        out += int_of("k0") + ";";
        pc_cfg_set("k6", nullptr);
        pc_cfg_set("k6", nullptr);  // removing an absent key does nothing
        out += int_of("k7");
        return out;
    });
    EXPECT_EQ(outcome.out, "31 -1;-1 31;40 -1;100;7");
}

// A 60-character value reads back 47 characters long. The 128-byte buffer is larger than both, so
// the cut comes from the override store and not from the reader.
TEST(Config, OverrideValuesAreCutTo47Characters) {
    TempDir dir;
    const ChildOutcome outcome = run_case(dir, {}, [] {
        pc_cfg_set("name", std::string(60, 'v').c_str());
        char buffer[128];
        pc_cfg_string("name", "", buffer, sizeof buffer);
        return std::to_string(std::strlen(buffer));
    });
    EXPECT_EQ(outcome.out, "47");
}

// Words are matched case-insensitively, and "warn" equals "warning". Levels run from trace 0 to
// error 4, and an unknown word sets info (2) with a warning.
TEST(Config, LogLevelWords) {
    const std::vector<std::pair<const char*, int>> cases = {{"trace", 0}, {"DEBUG", 1}, {"Info", 2}, {"warning", 3},
                                                            {"Warn", 3},  {"ERROR", 4}, {"loud", 2}};
    // The children start at error (fork keeps the parent's level), so the load
    // visibly applies info for "Info" and for the unknown word too.
    const int parent_level = tolvercast_log_level();
    // Each child inherits error (4) through fork, so a result of 2 for "Info" or "loud" shows that
    // the load really set the level.
    tolvercast_log_set_level(TOLVERCAST_LOG_ERROR);
    for (const auto& [word, level] : cases) {
        TempDir dir;
        // The level comes from the file alone; run_case clears any TOLVERCAST_LOG_LEVEL the parent
        // had.
        const std::string file = std::string("{\"log_level\": \"") + word + "\"}";
        const ChildOutcome outcome =
            run_case(dir, {file.c_str(), {}, {}}, [] { return std::to_string(tolvercast_log_level()); });
        EXPECT_EQ(outcome.out, std::to_string(level)) << word;
        const bool unknown = std::string(word) == "loud";
        // Only the warning's presence is checked, because the load may add other lines to standard
        // error.
        EXPECT_EQ(outcome.err.find("warning: config: unknown log_level 'loud'; using info\n") != std::string::npos,
                  unknown)
            << word << ": " << outcome.err;
    }
    // The parent's level is restored so that later tests run at the level they started with.
    tolvercast_log_set_level(parent_level);
}

// Trace of "23012": the level starts at info 2; the override WARN makes it 3 at once. Then level 2
// for "game" is off (0) and level 3 is on (1). Removing the override returns to info 2.
TEST(Config, LogLevelOverrideAppliesAtOnce) {
    TempDir dir;
    const ChildOutcome outcome = run_case(dir, {}, [] {
        std::string out = std::to_string(tolvercast_log_level());
        pc_cfg_set("log_level", "WARN");
        out += std::to_string(tolvercast_log_level()) + std::to_string(tolvercast_log_is_enabled(2, "game")) +
               std::to_string(tolvercast_log_is_enabled(3, "game"));
        pc_cfg_set("log_level", nullptr);  // removal falls back to info
        out += std::to_string(tolvercast_log_level());
        return out;
    });
    EXPECT_EQ(outcome.out, "23012");
}

TEST(Config, LoadLogsTheFileItRead) {
    TempDir dir;
    // At the default info level the load writes one line naming the file it read.
    const ChildOutcome outcome = run_case(dir, {"{}", {}, {}}, [] { return std::string(); });
    EXPECT_EQ(outcome.err, "info: config: loaded " + dir.file("tolvercast.json") + "\n");
    const ChildOutcome quiet =
        run_case(dir, {"{}", {{"TOLVERCAST_LOG_LEVEL", "warning"}}, {}}, [] { return std::string(); });
    EXPECT_EQ(quiet.err, "");
}

// No settings are loaded here, so this test runs in the test process itself. There are 13 keys,
// indexed 0 to 12; indexes 13 and -1 give null.
TEST(Config, DocumentedKeys) {
    ASSERT_EQ(pc_cfg_count(), 13);
    EXPECT_STREQ(pc_cfg_key(0), "modern_controls");
    EXPECT_STREQ(pc_cfg_key(12), "update_check");
    EXPECT_STREQ(pc_cfg_desc(7), "minimum process log level: trace | debug | info | warning | error");
    EXPECT_EQ(pc_cfg_key(13), nullptr);
    EXPECT_EQ(pc_cfg_desc(-1), nullptr);
}

// expected_file is the exact file text after the write-back. expected_plain is the value as
// pc_cfg_show reads it back, without quotes or escapes.
struct PersistCase {
    const char* name;
    const char* file;  // null: no file yet
    const char* key;
    const char* value;
    std::string expected_file;
    std::string expected_plain;
};

TEST(ConfigPersist, EditsTheFileText) {
    // A quoted value is written as a JSON string with escapes added again, and a bare word gets
    // quotes. A number stays bare. New entries go on their own line with two spaces before the
    // closing brace, while a value already present is replaced in place and the rest of the line,
    // comment included, is kept.
    const std::vector<PersistCase> cases = {
        {"no file", nullptr, "fullscreen", "true", "{\n  \"fullscreen\": true\n}\n", "true"},
        {"empty object", "{}\n", "fullscreen", "true", "{\n  \"fullscreen\": true\n}\n", "true"},
        {"one other entry", "{\n  \"a\": 1\n}\n", "fullscreen", "true", "{\n  \"a\": 1,\n  \"fullscreen\": true\n}\n",
         "true"},
        {"blank lines before the brace are dropped", "{\"a\": 1\n\n\n}", "b", "2", "{\"a\": 1,\n  \"b\": 2\n}", "2"},
        {"existing value replaced in place", "{\"fullscreen\": false, \"b\": 2}  // tail", "fullscreen", "true",
         "{\"fullscreen\": true, \"b\": 2}  // tail", "true"},
        {"existing quoted value with escapes", R"({"renderer": "van\"il,la", "x": 1})", "renderer", "\"tolren\"",
         R"({"renderer": "tolren", "x": 1})", "tolren"},
        {"quoted value written back", "{}", "bind_left", R"("Left,A \"q\" \\")",
         "{\n  \"bind_left\": \"Left,A \\\"q\\\" \\\\\"\n}", "Left,A \"q\" \\"},
        {"malformed quoted value is re-escaped", "{}", "path", "\"C:\\dir\"x\"", "{\n  \"path\": \"C:\\\\dir\\\"x\"\n}",
         "C:\\dir\"x"},
        {"bare word is quoted", "{}", "renderer", "vanilla", "{\n  \"renderer\": \"vanilla\"\n}", "vanilla"},
        {"negative number stays bare", "{}", "widescreen", "-1.5e2", "{\n  \"widescreen\": -1.5e2\n}", "-1.5e2"},
        {"key whose name first occurs as another entry's value", R"({"title": "fullscreen", "fullscreen": false})",
         "fullscreen", "true", R"({"title": "fullscreen", "fullscreen": true})", "true"},
    };
    for (const PersistCase& c : cases) {
        TempDir dir;
        const ChildOutcome outcome = run_case(dir, {c.file, {}, {}}, [&] {
            // A successful write-back returns 0. It also sets an override, so the show that
            // follows reports "repl" rather than "json".
            const int result = pc_cfg_persist(c.key, c.value);
            char buffer[128];
            const char* source = "";
            pc_cfg_show(c.key, buffer, sizeof buffer, &source);
            return std::to_string(result) + " " + source + " " + buffer;
        });
        EXPECT_EQ(outcome.out, "0 repl " + c.expected_plain) << c.name << ": " << outcome.err;
        EXPECT_EQ(read_text(dir.file("tolvercast.json")), c.expected_file) << c.name;
    }
}

// Each write-back of a key replaces its one entry, also when its quoted name
// stands earlier in the file as a value: the file does not grow.
TEST(ConfigPersist, RepeatedWriteBacksKeepTheFileSize) {
    // In both texts the quoted name stands as a value. Only a member named fullscreen may be
    // replaced; a value that happens to read "fullscreen" must not be.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"name first seen as a value", "{\n  \"note\": \"fullscreen\",\n  \"fullscreen\": false\n}\n"},
        {"name only seen as a value", "{\n  \"note\": \"fullscreen\"\n}\n"},
    };
    for (const auto& [name, file] : cases) {
        TempDir dir;
        const std::string path = dir.file("tolvercast.json");
        const ChildOutcome outcome = run_case(dir, {file, {}, {}}, [&] {
            // The first write-back settles the file's shape. Its size is the baseline that the 100
            // later write-backs must keep.
            pc_cfg_persist("fullscreen", "true");
            const std::string first = read_text(path);
            // The value alternates between false and true; the last run, i = 99, writes "true".
            for (int i = 0; i < 100; ++i) pc_cfg_persist("fullscreen", (i % 2) != 0 ? "true" : "false");
            // With the override removed, bool_of answers from the file text kept in memory. A
            // result of 1 shows that the last write-back reached it.
            pc_cfg_set("fullscreen", nullptr);
            return std::to_string(first.size()) + " " + bool_of("fullscreen", 0);
        });
        const std::string text = read_text(path);
        EXPECT_EQ(outcome.out, std::to_string(text.size()) + " 1") << name << ": " << outcome.err;
        size_t entries = 0;
        // The name followed by a colon counts only the member. `"fullscreen",` used as a value is
        // not counted, so exactly 1 means no duplicate was added.
        for (size_t at = text.find("\"fullscreen\":"); at != std::string::npos;
             at = text.find("\"fullscreen\":", at + 1)) {
            ++entries;
        }
        EXPECT_EQ(entries, 1u) << name << ":\n" << text;
    }
}

// A write of another file in the folder that runs until go: the folder's writes queue behind it.
void hold_the_folders_writer(const TempDir& dir, std::atomic<bool>& started, std::atomic<bool>& go) {
    (void)pc_file_writer_edit(dir.file("held"), "held", std::make_shared<const int>(0),
                              [&](const pc_file_edits&, const pc_file_write_try&) {
                                  // Set from inside the write, so the caller knows the folder's
                                  // writer is occupied before it queues the settings changes.
                                  started = true;
                                  while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  return true;
                              });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Changes made while the writer is busy wait together for one write: every key lands with its newest value, the
// two keys one menu step changes among them; and changes made while that write runs land in a later one.
TEST(ConfigPersist, ChangesQueuedBehindAWriteAllLandWithTheirNewestValues) {
    // The held write in the same folder keeps the settings write queued. All 22 changes made
    // meanwhile must end up in one result, each key at its last value.
    TempDir dir;
    const std::string path = dir.file("tolvercast.json");
    const std::string original = "{\n  \"note\": 1\n}\n";
    const ChildOutcome outcome = run_case(dir, {original.c_str(), {}, {}}, [&] {
        pc_file_writer_start();
        std::atomic<bool> started{false}, go{false};
        hold_the_folders_writer(dir, started, go);
        const char* const speeds[] = {"\"normal\"", "\"turbo\"", "\"hyper\""};
        // 20 % 3 is 2, so the last speed set is "hyper", which the final file must show.
        for (int i = 1; i <= 20; ++i) pc_cfg_persist("game_speed", speeds[i % 3]);
        pc_cfg_persist("renderer", "\"tolren\"");
        pc_cfg_persist("present", "\"sdl\"");
        // The file still holds the original text while the writer is held, which shows that the
        // changes only queued.
        const bool untouched = read_text(path) == original;
        go = true;
        // These changes arrive while the queued write may be running. The file must still end at
        // 200, whether they join it or a later write.
        for (int i = 1; i <= 200; ++i) pc_cfg_persist("counter", std::to_string(i).c_str());
        // Blocks until every queued write has finished, so the file read after the child returns
        // is final.
        pc_file_writer_wait();
        return std::string(untouched ? "queued" : "written early") + " " + int_of("counter");
    });
    EXPECT_EQ(outcome.out, "queued 200") << outcome.err;
    EXPECT_EQ(read_text(path),
              "{\n  \"note\": 1,\n  \"game_speed\": \"hyper\",\n  \"renderer\": \"tolren\",\n  \"present\": "
              "\"sdl\",\n  \"counter\": 200\n}\n");
}

// Once the program's end is asked for, a change is refused with a warning: the end writes only what was queued
// before it, and the queued write of the same file does not take the late change with it.
TEST(ConfigPersist, AChangeAfterTheEndWasAskedForIsRefused) {
    // game_speed is queued before the end request and is written. renderer comes after it and is
    // refused with -1, even though the same file's write is still pending.
    TempDir dir;
    const std::string path = dir.file("tolvercast.json");
    const std::string original = "{\n  \"note\": 1\n}\n";
    const ChildOutcome outcome = run_case(dir, {original.c_str(), {}, {}}, [&] {
        pc_file_writer_start();
        std::atomic<bool> started{false}, go{false};
        hold_the_folders_writer(dir, started, go);
        const int before = pc_cfg_persist("game_speed", "\"turbo\"");
        // From here on a write-back of the settings is refused; the already queued write still
        // runs once the held writer is released.
        pc_end_request();
        const int after = pc_cfg_persist("renderer", "\"tolren\"");
        go = true;
        pc_file_writer_wait();
        return std::to_string(before) + " " + std::to_string(after);
    });
    EXPECT_EQ(outcome.out, "0 -1") << outcome.err;
    EXPECT_NE(outcome.err.find("not saved, asked for while the game ends: " + path + " (renderer)"), std::string::npos)
        << outcome.err;
    // Only the change queued before the end request reaches the file.
    EXPECT_EQ(read_text(path), "{\n  \"note\": 1,\n  \"game_speed\": \"turbo\"\n}\n");
}

// A write that fails part way (here: a 64-byte file-size limit) leaves the old
// file whole and the settings text in memory as it was; the new value still
// takes effect as an override.
TEST(ConfigPersist, FailedWriteLeavesTheOldFile) {
    // The 21 extra entries make the rewrite far longer than 64 bytes, so it must fail part way
    // through and not at the first byte.
    TempDir dir;
    const std::string path = dir.file("tolvercast.json");
    std::string original = "{\n";
    for (int i = 0; i < 21; ++i) original += "  \"k" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
    original += "  \"fullscreen\": false\n}\n";
    const ChildOutcome outcome = run_in_child([&] {
        clear_settings_environment();
        setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
        // The warning level keeps the load's info line out of standard error, which must hold only
        // the write error.
        setenv("TOLVERCAST_LOG_LEVEL", "warning", 1);
        write_text(path, original);
        pc_config_load();
        unsetenv("TOLVERCAST_LOG_LEVEL");
        signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the child
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64;
        // A nonzero exit shows up as a failed status check, not as a misleading output.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        // Output "-1 1 0 20": the write fails (-1), the override still gives true, and the
        // file-only lookups keep the old text, false and k20 = 20.
        const int written = pc_cfg_persist("fullscreen", "true");
        std::printf("%d %d %d %d", written, pc_cfg_bool("fullscreen", 0), pc_config_bool("fullscreen", 1),
                    pc_config_int("k20", -1));
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status;
    EXPECT_EQ(outcome.out, "-1 1 0 20");
    EXPECT_EQ(outcome.err, "error: config: cannot write " + path + ": writing failed: File too large\n");
    // The old file is still whole, and the listing shows that no partial new file was left in the
    // folder.
    EXPECT_EQ(read_text(path), original);
    EXPECT_EQ(folder_listing(dir.path()), "tolvercast.json\n");
}

// The new file replaces the old one but keeps its permissions, a new file gets
// the umask's, and a settings path that is a symbolic link stays one.
TEST(ConfigPersist, WriteBackKeepsModeAndLink) {
    // existing_mode is applied with chmod after writing. through_link makes the settings path a
    // symbolic link to real/settings.json.
    struct Case {
        const char* name;
        mode_t existing_mode;  // 0: no file yet
        bool through_link;
        mode_t expected_mode;
    };
    // With umask 027, a new file gets 0666 & ~027 = 0640. Existing files keep 0600 or 0604
    // whatever the umask.
    const std::vector<Case> cases = {
        {"new file follows the umask", 0, false, 0640},
        {"existing file keeps its mode", 0600, false, 0600},
        {"linked file keeps its mode", 0604, true, 0604},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("tolvercast.json");
        // Through a link, the mode and text are checked on the target, where the write must land.
        const std::string target = c.through_link ? dir.file("real/settings.json") : path;
        if (c.through_link) {
            std::filesystem::create_directories(dir.file("real"));
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        if (c.existing_mode != 0) {
            write_text(target, "{\"a\": 1}\n");
            ASSERT_EQ(chmod(target.c_str(), c.existing_mode), 0);
        }
        // No pc_config_load here: the write-back reads the file itself. The expected text shows
        // that an existing {"a": 1} is merged into and not overwritten.
        const ChildOutcome outcome = run_in_child([&] {
            clear_settings_environment();
            setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
            umask(027);
            std::printf("%d", pc_cfg_persist("b", "2"));
            return 0;
        });
        EXPECT_EQ(outcome.out, "0") << c.name << ": " << outcome.err;
        struct stat info {};
        ASSERT_EQ(stat(target.c_str(), &info), 0) << c.name;
        EXPECT_EQ(info.st_mode & 07777, c.expected_mode) << c.name;
        EXPECT_EQ(read_text(target), c.existing_mode != 0 ? "{\"a\": 1,\n  \"b\": 2\n}\n" : "{\n  \"b\": 2\n}\n")
            << c.name;
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << c.name;
        // The settings path must still be a link after the write, and not a regular file put in
        // its place.
        EXPECT_EQ(S_ISLNK(info.st_mode), c.through_link) << c.name;
        EXPECT_EQ(folder_listing(dir.path()), c.through_link ? "real\ntolvercast.json\n" : "tolvercast.json\n")
            << c.name;
        if (c.through_link) {
            EXPECT_EQ(folder_listing(dir.file("real")), "settings.json\n") << c.name;
        }
    }
}

// A write-back also updates the text that file lookups read. Removing the override makes
// pc_cfg_show answer "json 2" from that text, with "a" unchanged.
TEST(ConfigPersist, LaterLookupsSeeTheNewText) {
    TempDir dir;
    const ChildOutcome outcome = run_case(dir, {"{\"a\": 1}", {}, {}}, [] {
        pc_cfg_persist("b", "2");
        pc_cfg_set("b", nullptr);  // with the override gone the file text answers
        return show_of("b") + ";" + show_of("a");
    });
    EXPECT_EQ(outcome.out, "1 json 2;1 json 1");
}

// A file that cannot be written is left alone; the value still takes effect.
TEST(ConfigPersist, UnwritableFileStillTakesEffect) {
    // why is the exact reason that follows the path in the error line. mode 0 means the file is
    // not created at all.
    struct Case {
        const char* name;
        const char* file;
        mode_t mode;  // 0: no such file
        const char* why;
    };
    const std::vector<Case> cases = {
        {"folder missing", "missing-folder/tolvercast.json", 0, "opening the folder failed: No such file or directory"},
        {"read-only file", "tolvercast.json", 0444, "not writable: Permission denied"},
    };
    for (const Case& c : cases) {
        // The read-only case is skipped under root, because root can write it and the case would
        // not fail.
        if (c.mode != 0 && geteuid() == 0) continue;  // root writes read-only files
        TempDir dir;
        const std::string path = dir.file(c.file);
        if (c.mode != 0) {
            write_text(path, "{}\n");
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0) << c.name;
        }
        const ChildOutcome outcome = run_in_child([&] {
            clear_settings_environment();
            setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
            setenv("TOLVERCAST_LOG_LEVEL", "warning", 1);
            // Returns -1 because the file cannot be written, but pc_cfg_int still sees 480 through
            // the override.
            const int result = pc_cfg_persist("widescreen", "480");
            std::printf("%d %d", result, pc_cfg_int("widescreen", 0));
            return 0;
        });
        EXPECT_EQ(outcome.out, "-1 480") << c.name;
        EXPECT_EQ(outcome.err, "error: config: cannot write " + path + ": " + c.why + "\n") << c.name;
        // Only the read-only file exists; it must keep its "{}" text.
        if (c.mode != 0) {
            EXPECT_EQ(read_text(path), "{}\n") << c.name;
        }
    }
}

// Key names holding a backslash or a quote are escaped in the file, so any
// JSON reader still reads every setting back.
TEST(ConfigPersist, KeysWithBackslashAndQuoteKeepTheFileValid) {
    // Python's json module is the outside reader that judges whether the file is valid.
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not available";
    TempDir dir;
    const ChildOutcome outcome = run_case(dir, {"{\n  \"x\": 1\n}\n", {}, {}}, [] {
        // The keys are a lone backslash, a lone quote, and a backslash followed by a quote.
        pc_cfg_persist("\\", "1");
        pc_cfg_persist("\"", "\"q\"");
        pc_cfg_persist("a\\\"b", "true");
        // Persisting the backslash key again must find the escaped name already in the file. The
        // file-only lookup reads 2 and the JSON reader sees one such key.
        pc_cfg_persist("\\", "2");  // found again: replaced, not added twice
        return std::to_string(pc_config_int("\\", 0)) + " " + std::to_string(pc_config_int("x", 0));
    });
    EXPECT_EQ(outcome.out, "2 1") << outcome.err;
    const std::string script = dir.file("read.py");
    write_text(script,
               "import json, sys\n"
               "print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True))\n");
    // A nonzero exit means Python could not parse the file; its text is printed to show why.
    const std::string command = "python3 " + script + " " + dir.file("tolvercast.json") + " > " + dir.file("out.txt");
    ASSERT_EQ(std::system(command.c_str()), 0) << read_text(dir.file("tolvercast.json"));
    // Python sorts keys and prints them with JSON escapes, so every name is checked exactly as
    // written.
    EXPECT_EQ(read_text(dir.file("out.txt")), "{\"\\\"\": \"q\", \"\\\\\": 2, \"a\\\\\\\"b\": true, \"x\": 1}\n");
}

// Control-channel workers write settings back while the game and main
// threads look them up: readers must never see freed or half-edited text.
TEST(ConfigPersist, WriteBacksDuringLookupsOnOtherThreads) {
    // Three readers run while one thread adds and removes an override and the main thread writes
    // the counter 200 times. bad counts any wrong "stable" value and any counter that goes down.
    TempDir dir;
    const ChildOutcome outcome = run_case(dir, {"{\n  \"stable\": 7,\n  \"counter\": 0\n}\n", {}, {}}, [] {
        std::atomic<bool> done{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                int last = 0;
                while (!done.load()) {
                    if (pc_config_int("stable", -1) != 7) ++bad;
                    const int counter = pc_config_int("counter", -1);
                    // Write-backs only raise the counter, so a reader seeing a smaller value than
                    // before would have read an older or half-changed text.
                    if (counter < last) ++bad;
                    last = counter;
                    char word[16];
                    // The result is not used; the lookup exists to race pc_cfg_string against the
                    // override thread's set and remove calls.
                    pc_cfg_string("word", "", word, sizeof word);
                }
            });
        }
        std::thread overrides([&] {
            for (int i = 0; i < 200; ++i) pc_cfg_set("word", (i % 2) != 0 ? "odd" : nullptr);
        });
        for (int i = 1; i <= 200; ++i) pc_cfg_persist("counter", std::to_string(i).c_str());
        // The overrides finish before the readers stop, so every reader races against them for
        // their whole run.
        overrides.join();
        done = true;
        for (std::thread& reader : readers) reader.join();
        return std::to_string(bad.load()) + " " + std::to_string(pc_config_int("counter", -1));
    });
    // Zero bad readings, and the in-memory text ends at 200.
    EXPECT_EQ(outcome.out, "0 200") << outcome.err;
    EXPECT_EQ(read_text(dir.file("tolvercast.json")), "{\n  \"stable\": 7,\n  \"counter\": 200\n}\n");
}

}  // namespace

// A settings file that is there but was not read whole is never written over: the change holds for this run and
// one error line says why the file was left alone. A file with a NUL byte answers from the text before it.
TEST(ConfigPersist, AFileThatWasNotLoadedIsNeverWrittenOver) {
    // warning follows the path in the load's line, why follows the path in each refused write, and
    // before holds the lookups of "a" and "b" right after the load.
    struct Case {
        const char* name;
        std::string text;
        std::string warning;  // after the path
        const char* why;      // the write-back's
        const char* before;   // the lookups of "a" and "b" before any change
    };
    // Over one mebibyte, so the load skips it and both lookups give -1.
    const std::string big = "{\"a\": 1, \"pad\": \"" + std::string(1048576, 'x') + "\"}\n";
    // Passing the length keeps the NUL inside the text; the constructor taking only a C string
    // would stop at it. Only "a" comes before it, so "1 -1".
    const std::vector<Case> cases = {
        {"over 1 MiB", big, " not loaded (larger than 1048576 bytes); its settings are not used",
         "left alone, it was not loaded (larger than 1048576 bytes)", "-1 -1"},
        {"a NUL byte", std::string("{\"a\": 1,\0 \"b\": 2}\n", 19),
         " holds a NUL byte: only the text before it is read, and the file is never written over (a changed setting "
         "lasts until the game ends)",
         "left alone, it holds a NUL byte", "1 -1"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("tolvercast.json");
        write_text(path, c.text);
        const ChildOutcome outcome = run_in_child([&] {
            clear_settings_environment();
            setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
            pc_config_load();
            std::printf("%d %d ", pc_cfg_int("a", -1), pc_cfg_int("b", -1));
            // Both write-backs are refused with -1, and each writes its own error line, so the
            // line appears twice. Both values still take effect: 480 and 1.
            const int first = pc_cfg_persist("widescreen", "480");
            const int second = pc_cfg_persist("fullscreen", "true");
            std::printf("%d %d %d %d", first, second, pc_cfg_int("widescreen", 0), pc_cfg_bool("fullscreen", 0));
            return 0;
        });
        EXPECT_EQ(outcome.out, std::string(c.before) + " -1 -1 480 1") << c.name;
        const std::string line = "error: config: cannot write " + path + ": " + c.why + "\n";
        EXPECT_EQ(outcome.err, "warning: config: " + path + c.warning + "\n" + line + line) << c.name;
        EXPECT_EQ(read_text(path), c.text) << c.name;
        EXPECT_EQ(folder_listing(dir.path()), "tolvercast.json\n") << c.name;
    }
}

namespace {

// Writes each failure notice to standard error, so the test sees it in order among the config
// error lines.
void record_notice(const char* what) { std::fprintf(stderr, "notice: %s\n", what); }

// The menu's way: the writer runs the write-backs; what failed on it goes to the notice, which the program turns
// into a toast. Two changes, each written on its own. Prints what the lookups give before and after them.
ChildOutcome change_game_speed(const std::string& path) {
    // The writer and the notice are set up before the load. Each write-back is followed by a wait,
    // so each change is written, or refused, on its own and gives its own notice.
    return run_in_child([&] {
        clear_settings_environment();
        setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
        setenv("TOLVERCAST_LOG_LEVEL", "warning", 1);
        pc_file_writer_set_failure_notice(record_notice);
        pc_file_writer_start();
        pc_config_load();
        // Read before any change, so it shows what the load took from the file.
        const std::string before = show_of("widescreen_mode");
        pc_cfg_persist("game_speed", "\"turbo\"");
        pc_file_writer_wait();
        pc_cfg_persist("fx_shadow", "true");
        pc_file_writer_wait();
        std::printf("%s; %s; %s", before.c_str(), show_of("game_speed").c_str(), show_of("fx_shadow").c_str());
        return 0;
    });
}

}  // namespace

// A settings file a write-back cannot merge into without losing some of it keeps every byte: nothing in it is
// used, one error line at the start says what is wrong, and each change toasts and lasts until the game ends.
TEST(ConfigPersist, ADamagedFileIsNeverWrittenOver) {
    // damage is the reason text, which appears both in the load's error line and in each refused
    // write.
    struct Case {
        const char* name;
        std::string text;
        const char* damage;
    };
    // Each text is cut short, is not an object, or has a member or brackets that cannot be parsed.
    // A merge into such a file could lose text, so the file must be kept byte for byte.
    const std::vector<Case> cases = {
        {"no closing brace", "{\n  \"widescreen_mode\": \"16:9\",\n  \"game_speed\": \"normal\"\n",
         "it has no closing brace"},
        {"cut off inside a value", "{\n  \"widescreen_mode\": \"16:9\",\n  \"bind_left\": \"Le",
         "it ends inside a quoted value"},
        {"cut off after a brace inside a value",
         "{\"widescreen_mode\": \"16:9\", \"note\": \"a } b\", \"bind_left\": \"Le", "it ends inside a quoted value"},
        {"cut off after an inner object", "{\"widescreen_mode\": \"16:9\", \"pad\": {\"a\": 1}\n",
         "it has no closing brace"},
        {"an array", "[1, 2, 3]\n", "it is not a JSON object"},
        {"an array of objects", "[{\"widescreen_mode\": \"16:9\"}]\n", "it is not a JSON object"},
        {"plain text", "this is not json\nwidescreen_mode \"16:9\"\n", "it is not a JSON object"},
        {"only a comment", "// \"widescreen_mode\": \"16:9\"\n", "it is not a JSON object"},
        {"a quote left open at its line's end", "{\n  \"widescreen_mode\": \"16:9,\n  \"game_speed\": \"hyper\"\n}\n",
         "a quoted text in it is not closed on its line"},
        {"a name without its colon", "{\n  \"widescreen_mode\" \"16:9\"\n}\n",
         "it has a setting that is not a quoted name, a colon and a value"},
        {"an unquoted name", "{\n  widescreen_mode: \"16:9\"\n}\n",
         "it has a setting that is not a quoted name, a colon and a value"},
        {"an array closed by a brace", "{\"pad\": [1, {\"a\": 2}}, \"widescreen_mode\": \"16:9\"}\n",
         "its brackets do not match"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("tolvercast.json");
        write_text(path, c.text);
        const ChildOutcome outcome = change_game_speed(path);
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << c.name << ": " << outcome.status;
        // "0 default" shows that nothing from the damaged file was used. Both changes answer from
        // overrides ("repl").
        EXPECT_EQ(outcome.out, "0 default ; 1 repl turbo; 1 repl true") << c.name;
        const std::string refused = "error: config: cannot write " + path + ": left alone, " + c.damage + "\n";
        // One damaged line comes from the load, then each of the two changes adds a refused line
        // and a notice.
        EXPECT_EQ(outcome.err, "error: config: " + path + " is damaged (" + c.damage +
                                   "): none of its settings are used, and the file is never written over (a changed "
                                   "setting lasts until the game ends)\n" +
                                   refused + "notice: setting\n" + refused + "notice: setting\n")
            << c.name;
        EXPECT_EQ(read_text(path), c.text) << c.name;
        EXPECT_EQ(folder_listing(dir.path()), "tolvercast.json\n") << c.name;
    }
}

// Beside them, the files the lookups read as they are: merged into as before, every hand line kept.
TEST(ConfigPersist, FilesTheLookupsReadAreStillMergedInto) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
        const char* widescreen_mode;  // as the lookups read it before the change
    };
    // Both changes are appended to the existing object in order, before its closing brace.
    const std::string added = "  \"game_speed\": \"turbo\",\n  \"fx_shadow\": true\n}\n";
    // An empty or blank file becomes a new object, while comments, odd spacing and a brace inside
    // a string are kept. With a duplicate key, only the first entry is replaced.
    const std::vector<Case> cases = {
        {"empty", "", "{\n" + added, "0 default "},
        {"blank lines", "\n\n", "{\n" + added, "0 default "},
        {"a comment line and a duplicate key",
         "// my settings\n{\n  // wide\n  \"widescreen_mode\": \"16:9\",\n  \"game_speed\": \"normal\",\n"
         "  \"game_speed\": \"hyper\"\n}\n",
         "// my settings\n{\n  // wide\n  \"widescreen_mode\": \"16:9\",\n  \"game_speed\": \"turbo\",\n"
         "  \"game_speed\": \"hyper\",\n  \"fx_shadow\": true\n}\n",
         "1 json 16:9"},
        {"odd spacing, a brace inside a value, a comment after",
         "\xEF\xBB\xBF  {\"widescreen_mode\"  :\t\"16:9\" ,\"note\":\"}\\\"{\"}  // end\n",
         "\xEF\xBB\xBF  {\"widescreen_mode\"  :\t\"16:9\" ,\"note\":\"}\\\"{\",\n  \"game_speed\": \"turbo\",\n"
         "  \"fx_shadow\": true\n}  // end\n",
         "1 json 16:9"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("tolvercast.json");
        write_text(path, c.text);
        const ChildOutcome outcome = change_game_speed(path);
        EXPECT_EQ(outcome.out, std::string(c.widescreen_mode) + "; 1 repl turbo; 1 repl true") << c.name;
        // Standard error must be empty: no damage report, no refused write, no notice.
        EXPECT_EQ(outcome.err, "") << c.name;
        EXPECT_EQ(read_text(path), c.expected) << c.name;
    }
}

namespace {

// Each setting the case names as the file alone gives it ("-" when unset), one a line.
std::string file_readings(const Pairs& readings) {
    // pc_config_str reads the file text alone, so the readings show what the file gives, not any
    // override set by the write-back.
    std::string out;
    // Only the keys are used here; the values are the expected readings, compared through
    // joined_readings.
    for (const auto& [key, unused] : readings) {
        char buffer[128];
        out += key + "=" + (pc_config_str(key.c_str(), buffer, sizeof buffer) != 0 ? buffer : "-") + "\n";
    }
    return out;
}

// Formats the expected readings in the same key=value lines as file_readings, so the two compare
// directly.
std::string joined_readings(const Pairs& readings) {
    std::string out;
    for (const auto& [key, value] : readings) out += key + "=" + value + "\n";
    return out;
}

// Whether `after` is `before` with one stretch reading `old_value` replaced by `new_value`, every other byte kept.
bool one_value_replaced(const std::string& before, const std::string& after, const std::string& old_value,
                        const std::string& new_value) {
    // Every occurrence of old_value is tried. For example, with "x" at two places, a change at
    // either one counts, as long as all other bytes stay the same.
    for (size_t at = before.find(old_value); at != std::string::npos; at = before.find(old_value, at + 1)) {
        if (after == before.substr(0, at) + new_value + before.substr(at + old_value.size())) return true;
    }
    return false;
}

}  // namespace

// The settings text is read by its structure: a setting is a member of the top-level object, never a name in a
// comment, a string or a nested value, and a string ends on its line. One change replaces that member's value and
// nothing else, or adds the member before the object's closing brace with one comma in the file's line ending;
// every other setting reads as before.
TEST(ConfigPersist, TheSettingsTextIsReadByItsStructure) {
    // readings lists the file-only lookups checked before and after the change, with "-" for unset
    // keys. replaced is null when the key is added rather than replaced.
    struct Case {
        const char* name;
        std::string text;
        Pairs readings;        // before the change, as the file gives them ("-": unset)
        const char* key;       // the change
        const char* value;     // as the caller persists it
        const char* replaced;  // the old value's text, null when the key is added
        std::string expected;  // the file after the change
    };
    // The cases hide the key in comments, strings and nested objects, and add CR LF lines or
    // trailing commas. Each expected text is the only member changed, or one member added before
    // the closing brace with one comma, in the file's own line ending.
    const std::vector<Case> cases = {
        {"a name in a comment with a quote left open",
         "{\n  // \"platformer_physics\": \"old note, don't\n  \"game_speed\": \"hyper\",\n  \"fx_shadow\": true\n}\n",
         {{"platformer_physics", "-"}, {"game_speed", "hyper"}, {"fx_shadow", "true"}},
         "platformer_physics",
         "true",
         nullptr,
         "{\n  // \"platformer_physics\": \"old note, don't\n  \"game_speed\": \"hyper\",\n  \"fx_shadow\": true,\n"
         "  \"platformer_physics\": true\n}\n"},
        {"a comment glued to a bare value",
         "{\n  \"game_speed\": \"hyper\",\n  \"platformer_physics\": true// say \"x\n}\n",
         {{"game_speed", "hyper"}, {"platformer_physics", "true"}, {"fx_shadow", "-"}},
         "platformer_physics",
         "false",
         "true",
         "{\n  \"game_speed\": \"hyper\",\n  \"platformer_physics\": false// say \"x\n}\n"},
        {"a commented-out name above the live one",
         "{\n  // \"game_speed\": \"hyper\",\n  \"game_speed\": \"normal\",\n  \"fx_shadow\": true\n}\n",
         {{"game_speed", "normal"}, {"fx_shadow", "true"}},
         "game_speed",
         "\"turbo\"",
         "\"normal\"",
         "{\n  // \"game_speed\": \"hyper\",\n  \"game_speed\": \"turbo\",\n  \"fx_shadow\": true\n}\n"},
        {"a comment after the object",
         "{\n  \"fx_shadow\": true\n}\n// example: {\"game_speed\": \"turbo\"}\n",
         {{"fx_shadow", "true"}, {"game_speed", "-"}},
         "game_speed",
         "\"hyper\"",
         nullptr,
         "{\n  \"fx_shadow\": true,\n  \"game_speed\": \"hyper\"\n}\n// example: {\"game_speed\": \"turbo\"}\n"},
        {"a nested object first with the same name",
         "{\n  \"kid\": {\"game_speed\": \"normal\", \"list\": [\"fx_shadow\", {\"fx_shadow\": false}]},\n"
         "  \"game_speed\": \"hyper\"\n}\n",
         {{"game_speed", "hyper"}, {"fx_shadow", "-"}},
         "game_speed",
         "\"turbo\"",
         "\"hyper\"",
         "{\n  \"kid\": {\"game_speed\": \"normal\", \"list\": [\"fx_shadow\", {\"fx_shadow\": false}]},\n"
         "  \"game_speed\": \"turbo\"\n}\n"},
        {"a name inside a string value",
         "{\n  \"note\": \"game_speed\",\n  \"tip\": \"write \\\"fx_shadow\\\": true // to see it\",\n"
         "  \"game_speed\": \"hyper\"\n}\n",
         {{"note", "game_speed"},
          {"tip", "write \"fx_shadow\": true // to see it"},
          {"game_speed", "hyper"},
          {"fx_shadow", "-"}},
         "fx_shadow",
         "true",
         nullptr,
         "{\n  \"note\": \"game_speed\",\n  \"tip\": \"write \\\"fx_shadow\\\": true // to see it\",\n"
         "  \"game_speed\": \"hyper\",\n  \"fx_shadow\": true\n}\n"},
        {"line ends CR LF",
         "{\r\n  \"game_speed\": \"hyper\",\r\n  \"fx_shadow\": true\r\n}\r\n",
         {{"game_speed", "hyper"}, {"fx_shadow", "true"}, {"platformer_physics", "-"}},
         "platformer_physics",
         "true",
         nullptr,
         "{\r\n  \"game_speed\": \"hyper\",\r\n  \"fx_shadow\": true,\r\n  \"platformer_physics\": true\r\n}\r\n"},
        {"a trailing comma",
         "{\n  \"game_speed\": \"hyper\",\n}\n",
         {{"game_speed", "hyper"}, {"fx_shadow", "-"}},
         "fx_shadow",
         "true",
         nullptr,
         "{\n  \"game_speed\": \"hyper\",\n  \"fx_shadow\": true\n}\n"},
        {"a trailing comma and a comment after it",
         "{\n  \"game_speed\": \"hyper\", // fast\n}\n",
         {{"game_speed", "hyper"}, {"fx_shadow", "-"}},
         "fx_shadow",
         "true",
         nullptr,
         "{\n  \"game_speed\": \"hyper\", // fast\n  \"fx_shadow\": true\n}\n"},
        {"a comment after the last value",
         "{\n  \"game_speed\": \"hyper\" // fast, \"fx_shadow\": false\n}\n",
         {{"game_speed", "hyper"}, {"fx_shadow", "-"}},
         "fx_shadow",
         "true",
         nullptr,
         "{\n  \"game_speed\": \"hyper\", // fast, \"fx_shadow\": false\n  \"fx_shadow\": true\n}\n"},
        {"comment lines holding a lone quote or brace",
         "{\n  // a lone \" here\n  \"game_speed\": \"hyper\",\n  // and a { here\n  \"fx_shadow\": true\n}\n",
         {{"game_speed", "hyper"}, {"fx_shadow", "true"}},
         "game_speed",
         "\"turbo\"",
         "\"hyper\"",
         "{\n  // a lone \" here\n  \"game_speed\": \"turbo\",\n  // and a { here\n  \"fx_shadow\": true\n}\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("tolvercast.json");
        // The warning level keeps the load's info line out of standard error, which must stay
        // empty.
        const ChildOutcome outcome = run_case(dir, {c.text.c_str(), {{"TOLVERCAST_LOG_LEVEL", "warning"}}, {}}, [&] {
            const std::string before = file_readings(c.readings);
            const int result = pc_cfg_persist(c.key, c.value);
            return before + "changed " + std::to_string(result) + "\n" + file_readings(c.readings);
        });
        Pairs after = c.readings;
        // Strips the surrounding quotes, so "\"turbo\"" reads back as turbo while a bare true
        // stays true.
        std::string plain = c.value;  // the quoted strings here hold no escapes
        if (plain.front() == '"') plain = plain.substr(1, plain.size() - 2);
        // Only the changed key's reading moves to the new value; every other reading must be the
        // same as before.
        for (auto& [key, value] : after) {
            if (key == c.key) value = plain;
        }
        EXPECT_EQ(outcome.out, joined_readings(c.readings) + "changed 0\n" + joined_readings(after)) << c.name;
        EXPECT_EQ(outcome.err, "") << c.name;
        const std::string written = read_text(path);
        EXPECT_EQ(written, c.expected) << c.name;
        // For a replacement, this proves that the file differs from the old one in exactly that
        // value's text.
        if (c.replaced != nullptr) {
            EXPECT_TRUE(one_value_replaced(c.text, written, c.replaced, c.value)) << c.name << ":\n" << written;
        }
    }
}
