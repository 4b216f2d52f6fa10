// Install operations: by executable name, by content (one nested ZIP level),
// and picking one path from a list.

#include <gtest/gtest.h>

#include <stdexcept>

#include "kestov/zip_install.hpp"
#include "temp_folder.hpp"
#include "zip_builder.hpp"

using namespace kestov::zip;
namespace fs = std::filesystem;

namespace {

// 32 MiB compressed, 16 MiB expanded across levels, 4 MiB per entry and 128 entries.
constexpr ExtractionLimits kLimits{32u << 20, 16u << 20, 4u << 20, 128};

// Ignores the entry name and compares the entry's whole expanded bytes with `wanted`.
ContentMatcher content_is(std::string wanted) {
    return [wanted](std::string_view, std::span<const std::uint8_t> data) {
        return std::string(data.begin(), data.end()) == wanted;
    };
}

struct Install {
    bool ok;
    std::string error;
    fs::path installed;
};

Install unique(const std::vector<std::uint8_t>& bytes, const fs::path& destination, const ContentMatcher& matcher) {
    // Stale seed values let the cases see that failures leave `installed` unchanged and success
    // clears the error.
    Install out{false, "stale", "unchanged"};
    out.ok = extract_unique_install(bytes, destination, matcher, out.installed, out.error, kLimits);
    return out;
}

}  // namespace

TEST(ZipInstall, ByExecutableName) {
    TempFolder folder;
    TempFolder::write(folder.path("app.zip"),
                      ZipBuilder().add("bin/", "").add("bin/Game.EXE", "exe").add("data.txt", "d").build());
    fs::path installed = "unchanged";
    std::string error = "stale";
    // The wanted name matches the file-name part case-insensitively, and the result keeps the
    // archive's own case under the destination.
    ASSERT_TRUE(extract_install(folder.path("app.zip"), folder.path("out"), "game.exe", installed, error, kLimits))
        << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(installed, folder.path("out") / "bin/Game.EXE");
    EXPECT_EQ(TempFolder::read(installed), "exe");

    TempFolder::write(folder.path("two.zip"), ZipBuilder().add("game.exe", "1").add("sub/GAME.exe", "2").build());
    installed = "unchanged";
    // Two files named alike in different case and folders make the match ambiguous; the install is
    // refused with no destination, no staging sibling and `installed` left alone.
    EXPECT_FALSE(extract_install(folder.path("two.zip"), folder.path("two"), "game.exe", installed, error, kLimits));
    EXPECT_EQ(error, "archive contains more than one matching executable");
    EXPECT_FALSE(fs::exists(folder.path("two")));
    EXPECT_FALSE(fs::exists(folder.path("two.kestov-stage")));
    EXPECT_EQ(installed, "unchanged");

    // A folder named like the executable does not count.
    TempFolder::write(folder.path("none.zip"), ZipBuilder().add("game.exe/", "").add("game.exe/x", "1").build());
    EXPECT_FALSE(extract_install(folder.path("none.zip"), folder.path("none"), "game.exe", installed, error, kLimits));
    EXPECT_EQ(error, "archive does not contain the required executable");

    // Unpublished: straight into the destination, with progress.
    std::vector<std::uint64_t> done;
    // Unpublished extraction writes into the destination directly, and the wanted name may be
    // given in any case.
    ASSERT_TRUE(extract_install_unpublished(folder.path("app.zip"), folder.path("direct"), "GAME.EXE", installed, error,
                                            kLimits, [&](std::uint64_t d, std::uint64_t) { done.push_back(d); }))
        << error;
    EXPECT_EQ(installed, folder.path("direct") / "bin/Game.EXE");
    EXPECT_EQ(done.front(), 0u);
    // The final report is the total expanded size: "exe" (3) plus "d" (1) makes 4.
    EXPECT_EQ(done.back(), 4u);
}

TEST(ZipInstall, ByContentWithOneNestedLevel) {
    TempFolder folder;
    const auto inner = ZipBuilder().add("disk/", "").add("disk/setup.dat", "WANTED").add("other", "o").build();
    const std::string inner_text(inner.begin(), inner.end());
    // The nested archive is stored under a ".bin" name, so it is recognised by its bytes rather
    // than its name.
    const auto outer = ZipBuilder().add("readme.txt", "hello").add("bundle.bin", inner_text).build();

    std::vector<std::string> shown;
    // Records each name handed to the matcher, in order.
    const ContentMatcher recording = [&](std::string_view name, std::span<const std::uint8_t> data) {
        shown.emplace_back(name);
        return std::string(data.begin(), data.end()) == "WANTED";
    };
    const Install found = unique(outer, folder.path("out"), recording);
    ASSERT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.error, "");
    // Directory entries and the nested archive itself are never shown.
    EXPECT_EQ(shown, (std::vector<std::string>{"readme.txt", "disk/setup.dat", "other"}));
    // The match lies in the nested archive, so only that archive's tree is extracted and
    // `installed` points into it.
    EXPECT_EQ(found.installed, folder.path("out") / "disk/setup.dat");
    EXPECT_TRUE(fs::exists(folder.path("out/other")));        // the nested level was extracted ...
    EXPECT_FALSE(fs::exists(folder.path("out/readme.txt")));  // ... not the outer one

    // When an outer entry matches, the outer archive is extracted and the nested archive is
    // written as a plain file.
    const Install outer_match = unique(outer, folder.path("outer"), content_is("hello"));
    ASSERT_TRUE(outer_match.ok) << outer_match.error;
    EXPECT_TRUE(fs::exists(folder.path("outer/bundle.bin")));
}

TEST(ZipInstall, ContentRefusals) {
    TempFolder folder;
    const auto deeper = ZipBuilder().add("x", "1").build();
    const std::string deeper_text(deeper.begin(), deeper.end());
    // Three levels: the outer archive, "a.ZIP", and "setup.bin", which is itself an archive.
    const auto two_levels = ZipBuilder().add("setup.bin", deeper_text).build();
    const auto dup_inner = ZipBuilder().add("b", "SAME").build();
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    // Nested errors carry "nested ZIP " and the nested entry's name; as the "bad nested" case
    // shows, a ".zip" name is opened as an archive even when its bytes are not one.
    const std::vector<Case> cases{
        {"two levels deep", ZipBuilder().add("a.ZIP", std::string(two_levels.begin(), two_levels.end())).build(),
         "nested ZIP a.ZIP: archive contains a ZIP nested more than one level deep: setup.bin"},
        {"two nested archives", ZipBuilder().add("one.zip", deeper_text).add("two.zip", deeper_text).build(),
         "archive contains more than one nested ZIP"},
        {"match in both levels",
         ZipBuilder().add("a", "SAME").add("n.zip", std::string(dup_inner.begin(), dup_inner.end())).build(),
         "nested ZIP n.zip: more than one archive entry matched the required content identity"},
        {"two outer matches", ZipBuilder().add("a", "SAME").add("b", "SAME").build(),
         "more than one archive entry matched the required content identity"},
        {"nothing", ZipBuilder().add("a", "nope").build(), "no archive entry matched the required content identity"},
        {"bad nested", ZipBuilder().add("n.zip", "not an archive").build(),
         "nested ZIP n.zip: archive has no valid end record"},
    };
    for (const Case& c : cases) {
        // Every case looks for "SAME"; each must fail with `installed` unchanged and no
        // destination.
        const Install result = unique(c.bytes, folder.path("out"), content_is("SAME"));
        EXPECT_FALSE(result.ok) << c.label;
        EXPECT_EQ(result.error, c.error) << c.label;
        EXPECT_EQ(result.installed, "unchanged") << c.label;
        EXPECT_FALSE(fs::exists(folder.path("out"))) << c.label;
    }

    // The entry name holds an ESC control byte, so the error below shows how names are escaped.
    const auto plain = ZipBuilder().add("bad\x1b[31mname", "x").build();
    // A default-constructed matcher is refused with its own message.
    EXPECT_EQ(unique(plain, folder.path("out"), ContentMatcher{}).error, "archive content matcher is empty");
    const ContentMatcher throwing = [](std::string_view, std::span<const std::uint8_t>) -> bool {
        throw std::runtime_error("boom");
    };
    // The matcher's what() text follows the entry name, with the ESC byte written as \x1B.
    EXPECT_EQ(unique(plain, folder.path("out"), throwing).error, "content matcher failed for bad\\x1B[31mname: boom");
}

TEST(ZipInstall, FindUniqueFile) {
    const std::vector<fs::path> paths{"a/one.bin", "a/two.bin", "b/one.txt"};
    fs::path found = "unchanged";
    std::string error = "stale";
    const auto ends_with = [](std::string suffix) {
        // Wraps a suffix test on the native path string into a PathMatcher.
        return PathMatcher([suffix](const fs::path& p) { return p.native().ends_with(suffix); });
    };
    // Exactly one path ends with "two.bin"; it is returned as listed and the error is cleared.
    ASSERT_TRUE(find_unique_file(paths, ends_with("two.bin"), found, error));
    EXPECT_EQ(found, "a/two.bin");
    EXPECT_EQ(error, "");
    // Two ".bin" paths match, so the search fails rather than picking one.
    EXPECT_FALSE(find_unique_file(paths, ends_with(".bin"), found, error));
    EXPECT_EQ(error, "more than one extracted file matched the required identity");
    EXPECT_FALSE(find_unique_file({}, ends_with(".bin"), found, error));
    EXPECT_EQ(error, "no extracted file matched the required identity");
    EXPECT_FALSE(find_unique_file(paths, PathMatcher{}, found, error));
    EXPECT_EQ(error, "extracted-file matcher is empty");
    // An exception from the matcher becomes an error carrying its what() text.
    EXPECT_FALSE(find_unique_file(
        paths, [](const fs::path&) -> bool { throw std::invalid_argument("bad"); }, found, error));
    EXPECT_EQ(error, "extracted-file matcher failed: bad");
    // None of the failures touched `found`, which still holds the value from the one success.
    EXPECT_EQ(found, "a/two.bin");
}
