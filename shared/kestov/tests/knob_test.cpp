// Runtime-variable registry: layers, file format, round trip and the aborts
// for programming errors.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kestov/config.hpp"
#include "kestov/knob.hpp"
#include "knob_var.hpp"
#include "temp_folder.hpp"

namespace knob = kestov::knob;
namespace fs = std::filesystem;

namespace {

// Fixture for the registry tests: each test starts and ends with a cleared registry and the prefix
// "KNOBTEST_". The tests show a name like "render.scale-x" being looked up in the environment as
// KNOBTEST_RENDER_SCALE_X.
class KnobTest : public ::testing::Test {
protected:
    // Resetting here as well as in TearDown means a test never sees registrations or pending
    // values from whatever ran before it in the same process.
    void SetUp() override {
        knob::reset_for_test();
        knob::set_prefix("KNOBTEST_");
    }
    void TearDown() override { knob::reset_for_test(); }

    // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
    // it, so the whole text is on disk before load_file reads it.
    void write_file(const std::string& text) { std::ofstream(file()) << text; }
    // The file lives inside this fixture's own TempFolder, so tests never share a file.
    std::string file() const { return folder.path("vars.txt").native(); }

    TempFolder folder;
};

// The first line of every saved file.
const std::string kFileHeader =
    "# kestov::knob runtime configuration. Layers: default < this file < environment < --set.\n";

// Returns the success flag together with the value, so one EXPECT_EQ checks both.
template <typename T>
std::pair<bool, T> parsed(std::string_view text) {
    T value{};
    const bool ok = knob::detail::parse(text, value);
    return {ok, value};
}

}  // namespace

// Boolean words are matched without regard to case and after trimming, and empty text counts as
// false. Integers take a sign, then an optional 0x, 0b or leading-0 prefix, with the prefix letter
// in either case. Out-of-range numbers are clamped to the limit instead of being refused.
TEST(KnobParse, Table) {
    for (const char* text : {"Yes", "  ON  ", "1", "true", "TRUE"})
        EXPECT_EQ(parsed<bool>(text), std::pair(true, true)) << text;
    for (const char* text : {"", "off", "0", "No", " false\n"})
        EXPECT_EQ(parsed<bool>(text), std::pair(true, false)) << text;
    for (const char* text : {"2", "y", "truth"}) EXPECT_FALSE(parsed<bool>(text).first) << text;

    EXPECT_EQ(parsed<long>("0x10"), std::pair(true, 16L));
    EXPECT_EQ(parsed<long>("0b11"), std::pair(true, 3L));
    EXPECT_EQ(parsed<long>("-0B101"), std::pair(true, -5L));
    EXPECT_EQ(parsed<long>("010"), std::pair(true, 8L));
    EXPECT_EQ(parsed<long>(" -42 "), std::pair(true, -42L));
    // Twenty nines is far above LONG_MAX, about 9.22e18, so the result is clamped to LONG_MAX and
    // still reported as parsed.
    EXPECT_EQ(parsed<long>("99999999999999999999"), std::pair(true, LONG_MAX));
    // This is -0b1 followed by seventy zeros, which is -2^70. That is below LONG_MIN, which is
    // -2^63, so the result saturates to LONG_MIN.
    EXPECT_EQ(parsed<long>("-0b1" + std::string(70, '0')), std::pair(true, LONG_MIN));
    // Trailing words, a bare prefix with no digits, a digit that does not belong to the base, and
    // empty text all fail.
    for (const char* text : {"", "10 apples", "0x", "0b", "0b2", "abc"}) EXPECT_FALSE(parsed<long>(text).first) << text;

    EXPECT_EQ(parsed<double>(" 1.5 "), std::pair(true, 1.5));
    EXPECT_FALSE(parsed<double>("").first);
    EXPECT_FALSE(parsed<double>("1.5x").first);
    EXPECT_EQ(parsed<std::string>("  padded text\t"), std::pair(true, std::string("padded text")));

    // A whole-valued double prints without a fraction. A value smaller than the printed precision,
    // like 1e-7, prints as "0". Infinity prints as "inf".
    EXPECT_EQ(knob::detail::format(3.0), "3");
    EXPECT_EQ(knob::detail::format(0.1), "0.1");
    EXPECT_EQ(knob::detail::format(1e-7), "0");
    EXPECT_EQ(knob::detail::format(-0.25), "-0.25");
    EXPECT_EQ(knob::detail::format(1.0 / 0.0), "inf");
    EXPECT_EQ(knob::detail::format(-12L), "-12");
    EXPECT_EQ(knob::detail::format(true), "true");
}

// The file holds comment lines, a blank line, padding around the key and value, a second '='
// inside a value, an empty key, a line with no '=', and a repeated key. Only the first '=' splits
// the line, and the later "later" line wins. Values for names with no Knob are kept pending.
TEST_F(KnobTest, FileLinesAndPendingValues) {
    write_file("# comment = ignored\n\n  speed =  3 \na=b=c\n=5\njunk\nlater = 7\nlater = 8");
    Knob<long> speed("speed", 1);
    testing::internal::CaptureStderr();
    knob::load_file(file().c_str());
    const std::string complaints = testing::internal::GetCapturedStderr();
    // Only the line without '=' draws a complaint. The empty-key line "=5" is dropped with no
    // message.
    EXPECT_EQ(complaints, "kestov::knob: " + file() + ": ignoring line without '=': junk\n");
    EXPECT_EQ(speed.get(), 3);

    // The save also writes pending entries that have no registered Knob ("a", "later"), so unknown
    // names survive a load and save. Here they come out in name order, after the header.
    ASSERT_TRUE(knob::save_file(file().c_str()));
    EXPECT_EQ(TempFolder::read(file()), kFileHeader + "a = b=c\nlater = 8\nspeed = 3\n");

    Knob<long> later("later", 0);  // the waiting file value is applied and leaves the extra entries
    EXPECT_EQ(later.get(), 8);
    Knob<std::string> a("a", "");
    EXPECT_EQ(a.get(), "b=c");
    // The save reflects the new value 9, not the file's 8.
    later.assign("9", 2);
    ASSERT_TRUE(knob::save_file(file().c_str()));
    EXPECT_EQ(TempFolder::read(file()), kFileHeader + "a = b=c\nlater = 9\nspeed = 3\n");

    knob::load_file(folder.path("missing.txt").c_str());  // silently nothing
}

// Layers from lowest to highest: default, then file, then environment, then set_arg. Worked case
// for render.scale-x: the file gives 2, the environment gives 3, set_arg gives 6, and 6 wins.
// Names with only one layer get that layer's value.
TEST_F(KnobTest, LayersApplyInOrder) {
    write_file("render.scale-x = 2\nonly-file = 5\n");
    knob::load_file(file().c_str());
    ::setenv("KNOBTEST_RENDER_SCALE_X", "3", 1);
    ::setenv("KNOBTEST_ENV_ONLY", "4", 1);
    ::setenv("KNOBTEST_EMPTY_FLAG", "", 1);
    ::setenv("KNOBTEST_EMPTY_NUMBER", "", 1);
    // set_arg calls made before the Knob exists are held until registration. When the same name is
    // set twice, the last call ("2") is the one applied.
    knob::set_arg("render.scale-x", "6");
    knob::set_arg("pending", "1");
    knob::set_arg("pending", "2");

    Knob<long> scale("render.scale-x", 1);
    EXPECT_EQ(scale.get(), 6);
    Knob<long> env_only("env-only", 1);
    EXPECT_EQ(env_only.get(), 4);
    Knob<long> only_file("only-file", 1);
    EXPECT_EQ(only_file.get(), 5);
    // An empty environment value parses as false for a bool, so it overrides the default of true.
    Knob<bool> empty_flag("empty.flag", true);
    EXPECT_FALSE(empty_flag.get());
    testing::internal::CaptureStderr();
    // For a long, empty text fails to parse, so the message is printed and the default 12 stays.
    Knob<long> empty_number("empty-number", 12);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestov::knob: '' is not a valid value for 'empty-number'; keeping the previous one\n");
    EXPECT_EQ(empty_number.get(), 12);
    Knob<long> pending("pending", 0);
    EXPECT_EQ(pending.get(), 2);

    knob::set_arg("pending", "3");  // registered now: applied at once
    EXPECT_EQ(pending.get(), 3);
    EXPECT_EQ(knob::find("pending"), &pending);
    EXPECT_EQ(knob::find("absent"), nullptr);
    // enumerate visits exactly the six Knobs constructed in this test.
    int count = 0;
    knob::enumerate([&](knob::VarBase&) { ++count; });
    EXPECT_EQ(count, 6);
    EXPECT_EQ(knob::prefix(), "KNOBTEST_");
}

// Destroying a Knob removes it from find, but the value loaded from the file stays pending. A new
// Knob with the same name picks that value up again.
TEST_F(KnobTest, UnregisterKeepsFileValuesForTheNextRegistration) {
    write_file("volume = 0.75\n");
    knob::load_file(file().c_str());
    {
        Knob<double> volume("volume", 1.0);
        EXPECT_EQ(volume.get(), 0.75);
    }
    EXPECT_EQ(knob::find("volume"), nullptr);
    Knob<double> again("volume", 1.0);
    EXPECT_EQ(again.get(), 0.75);
}

// With nothing registered and nothing pending, a save writes only the header. A missing parent
// folder makes the save fail without creating any folders.
TEST_F(KnobTest, SaveRoundTripAndFailures) {
    ASSERT_TRUE(knob::save_file(file().c_str()));
    EXPECT_EQ(TempFolder::read(file()), kFileHeader);
    EXPECT_FALSE(knob::save_file(folder.path("no/such/folder/vars.txt").c_str()));
    EXPECT_FALSE(fs::exists(folder.path("no")));
    // A destination that cannot be replaced (a folder): refused, and no temporary file is left behind.
    fs::create_directory(folder.path("taken"));
    // The destination is an existing directory: the save must fail, the directory must stay, and
    // no "taken.tmp" sibling may remain.
    EXPECT_FALSE(knob::save_file(folder.path("taken").c_str()));
    EXPECT_TRUE(fs::is_directory(folder.path("taken")));
    EXPECT_FALSE(fs::exists(folder.path("taken.tmp")));

    {
        Knob<bool> flag("flag", false);
        Knob<long> number("number", 0);
        Knob<double> ratio("ratio", 0.0);
        Knob<std::string> title("title", "");
        // These inputs are stored as canonical text: "yes" saves as true and "-0x20" as -32. A '='
        // and a '#' inside a value survive, because only the first '=' splits a line.
        flag.assign("yes", 2);
        number.assign("-0x20", 2);
        ratio.assign("0.125", 2);
        title.assign("a = b # c", 2);
        ASSERT_TRUE(knob::save_file(file().c_str()));
    }
    // Clearing the registry and pending values means the values checked below can only come from
    // the saved file.
    knob::reset_for_test();
    knob::load_file(file().c_str());
    Knob<bool> flag("flag", false);
    Knob<long> number("number", 0);
    Knob<double> ratio("ratio", 0.0);
    Knob<std::string> title("title", "");
    EXPECT_TRUE(flag.get());
    EXPECT_EQ(number.get(), -32);
    EXPECT_EQ(ratio.get(), 0.125);
    EXPECT_EQ(title.get(), "a = b # c");
}

// A newline inside a value would turn into a separate "injected = 1" entry once saved. The save
// refuses the whole file instead, leaves the old file untouched and leaves no ".tmp" file.
TEST_F(KnobTest, LineBreakInAValueIsRefusedNotSplit) {
    Knob<std::string> motd("motd", "hello");
    ASSERT_TRUE(knob::save_file(file().c_str()));
    const std::string before = TempFolder::read(file());

    // String parsing trims only the two ends, so the inner newline is kept in the live value.
    knob::set_arg("motd", "line one\ninjected = 1");
    EXPECT_EQ(motd.get(), "line one\ninjected = 1");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(knob::save_file(file().c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestov::knob: " + file() + ": not saved: 'motd' has a line break in its value\n");
    EXPECT_EQ(TempFolder::read(file()), before);  // the old file stays whole
    EXPECT_FALSE(fs::exists(file() + ".tmp"));

    knob::reset_for_test();
    knob::load_file(file().c_str());
    EXPECT_EQ(knob::find("injected"), nullptr);
}

// The C-callable readers look up a Knob by name and parse its current text. If the text does not
// parse as a flag or a number, the caller's fallback is returned. A null name finds the Knob whose
// name is empty.
TEST_F(KnobTest, PlainFunctionReaders) {
    Knob<bool> fast("fast", true);
    Knob<long> level("level", 12);
    Knob<std::string> name("name", "tolvercast");
    Knob<std::string> unnamed("", "nameless");
    EXPECT_EQ(kestov_knob_flag("fast", 0), 1);
    EXPECT_EQ(kestov_knob_flag("name", 1), 1);  // does not parse: fallback
    EXPECT_EQ(kestov_knob_flag("name", 0), 0);
    EXPECT_EQ(kestov_knob_number("level", -1), 12);
    EXPECT_EQ(kestov_knob_number("name", -1), -1);
    EXPECT_STREQ(kestov_knob_text("name"), "tolvercast");
    EXPECT_STREQ(kestov_knob_text(nullptr), "nameless");
}

using KnobDeathTest = KnobTest;

// With the threadsafe style, each death statement runs in a freshly started child process, so the
// parent's registry is unaffected.
TEST_F(KnobDeathTest, ProgrammingErrorsAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Knob<long> first("twice", 1);
            Knob<long> second("twice", 2);
        },
        "kestov::knob: two Knobs are both named 'twice'");
    EXPECT_DEATH(kestov_knob_flag("nobody", 0), "kestov_knob: 'nobody' is not a registered Knob");
    // The expected message is a regular expression, so the parentheses around null are escaped.
    EXPECT_DEATH(kestov_knob_text(nullptr), "kestov_knob: '\\(null\\)' is not a registered Knob");
    EXPECT_DEATH(kestov_knob_number("nobody", 0), "is not a registered Knob");
}
