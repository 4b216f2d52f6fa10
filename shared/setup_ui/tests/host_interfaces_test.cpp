// The setup screen's file interface, click listener, escaping and font lookup.
#include <gtest/gtest.h>

#include <fstream>

#include "scratch_folder.h"
#include "setup_ui/assets.h"
#include "setup_ui/font.h"
#include "setup_ui/host_interfaces.h"

using namespace setup_ui;

// Embedded texts are picked by the part after the last slash or backslash, so "ui/setup.rml" and a
// Windows-style path to setup.rcss both get them. The file on disk is named Setup.rml, which
// differs from setup.rml only in case, and its full path is expected to return the disk contents
// rather than the embedded document.
TEST(SetupFileInterface, ServesTheEmbeddedTextsByBaseNameAndOtherPathsFromDisk) {
    ScratchFolder scratch;
    { std::ofstream(scratch.path("Setup.rml")) << "on disk"; }
    SetupFileInterface files;
    struct Case {
        std::string path;
        std::string expected;  // empty: cannot be opened
    };
    const Case cases[] = {
        {"setup.rml", assets::kDocumentRml},           {"ui/setup.rml", assets::kDocumentRml},
        {"C:\\ui\\setup.rcss", assets::kDocumentRcss}, {scratch.path("Setup.rml").string(), "on disk"},
        {scratch.path("missing.rml").string(), ""},
    };
    for (const Case& c : cases) {
        std::string text;
        // The return value must match whether any text was expected, so a missing file gives false
        // and leaves the output string empty.
        EXPECT_EQ(files.LoadFile(c.path, text), !c.expected.empty()) << c.path;
        EXPECT_EQ(text, c.expected) << c.path;
    }
}

TEST(SetupFileInterface, MemoryFileSeeksWithinItsSizeAndHandlesAreNeverReused) {
    SetupFileInterface files;
    const FileHandle h = files.Open("setup.rcss");
    // A fresh interface hands out 1 first; the final Open getting 2 after 1 was closed shows that
    // handles count up and are not recycled.
    ASSERT_EQ(h, 1u);
    const std::size_t size = std::string(assets::kDocumentRcss).size();
    // Origins follow the C convention: 0 counts from the start, 1 from the current position and 2
    // from the end. Seeking to the end puts Tell at the text's size, so a read there yields 0
    // bytes.
    EXPECT_TRUE(files.Seek(h, 0, 2));
    EXPECT_EQ(files.Tell(h), size);
    char buffer[8];
    EXPECT_EQ(files.Read(buffer, sizeof buffer, h), 0u);
    // One byte past the end is refused, and the refused seek leaves the position at the end.
    EXPECT_FALSE(files.Seek(h, 1, 2));
    EXPECT_EQ(files.Tell(h), size);
    // From the start, 3 and then relative +2 gives 5. A relative -6 from 5 would reach -1, so it
    // is refused and the 3-byte read starts at offset 5.
    EXPECT_TRUE(files.Seek(h, 3, 0));
    EXPECT_TRUE(files.Seek(h, 2, 1));
    EXPECT_EQ(files.Tell(h), 5u);
    EXPECT_FALSE(files.Seek(h, -6, 1));
    EXPECT_EQ(files.Read(buffer, 3, h), 3u);
    EXPECT_EQ(std::string(buffer, 3), std::string(assets::kDocumentRcss).substr(5, 3));
    files.Close(h);
    // After Close the handle reads nothing, refuses seeks and reports position 0. Handle 0 and the
    // never-issued 99 behave the same way, and closing 99 has no visible effect.
    EXPECT_EQ(files.Read(buffer, 1, h), 0u);
    EXPECT_FALSE(files.Seek(h, 0, 0));
    EXPECT_EQ(files.Tell(h), 0u);
    EXPECT_EQ(files.Read(buffer, 1, 0), 0u);
    EXPECT_EQ(files.Read(buffer, 1, 99), 0u);
    files.Close(99);
    EXPECT_EQ(files.Open("setup.rml"), 2u);
}

TEST(ButtonListener, QueuesItsCodeForClicksOnly) {
    std::vector<ViewAction> queue;
    ButtonListener listener(&queue, ViewAction::start);
    Element button("button");
    Element child("span");
    button.add_event_listener(EventId::click, &listener);
    Event click{EventId::click, &button}, down{EventId::mousedown, &button};
    // The mousedown arrives first and must add nothing, so the single start in the queue can only
    // come from the click.
    listener.ProcessEvent(down);
    listener.ProcessEvent(click);
    EXPECT_EQ(queue, std::vector<ViewAction>{ViewAction::start});
    // Clicks on content inside the button bubble up to it.
    Element* inner = button.append_child(std::make_unique<Element>("span"));
    // The click is dispatched on the child but reaches the listener on the parent button. The
    // mouseup adds nothing, which leaves two starts in all.
    inner->dispatch(EventId::click);
    inner->dispatch(EventId::mouseup);
    EXPECT_EQ(queue, (std::vector<ViewAction>{ViewAction::start, ViewAction::start}));
}

TEST(Escape, TurnsMarkupCharactersIntoReferencesAndKeepsTheRest) {
    // Only <, >, & and the double quote become references; apostrophes and the trailing multibyte
    // sequence pass through unchanged.
    EXPECT_EQ(escape("<b>Salt & \"Pepper\"</b> 'x' \xC3\xA9"),
              "&lt;b&gt;Salt &amp; &quot;Pepper&quot;&lt;/b&gt; 'x' \xC3\xA9");
    Element e("p");
    // Round trip: the escaped text parsed as markup gives back the original characters as a single
    // text child, with no element made from "<tag>".
    e.set_inner_rml(escape("a <tag> & b"));
    EXPECT_EQ(e.inner_text(), "a <tag> & b");
    EXPECT_EQ(e.children().size(), 1u);
}

TEST(FindUiFont, UsesTheNamedPathUncheckedElseTheFirstCandidateThatOpens) {
    // A named path is returned as given, even though nothing exists there. An empty name searches
    // kCandidates, and an empty result means none opened, so the test is skipped.
    EXPECT_EQ(find_ui_font("/nowhere/font.ttf"), "/nowhere/font.ttf");
    const std::string found = find_ui_font("");
    if (found.empty()) GTEST_SKIP() << "no candidate font installed";
    EXPECT_TRUE(std::ifstream(found).is_open());
    bool listed = false;
    for (const char* c : kCandidates) listed = listed || found == c;
    EXPECT_TRUE(listed);
}

// FreeType reads glyphs from the font's bytes long after they were loaded: they must outlive the file
// interface's copy, a second face replacing the first, and a failed load. Fresh characters make it read them
// (the asan label catches a read of freed bytes).
TEST(FontEngine, KeepsTheFontBytesWhileTheFaceMayReadThem) {
    const std::string found = find_ui_font("");
    if (found.empty()) GTEST_SKIP() << "no candidate font installed";
    ScratchFolder scratch;
    const std::string junk = (scratch.path() / "junk.ttf").string();
    std::ofstream(junk) << "not a font";
    FontEngine fonts;
    {
        SetupFileInterface files;
        // The file interface lives only in this block, so later glyph reads prove the engine kept
        // its own copy of the bytes.
        ASSERT_TRUE(fonts.load_face(found, "setup", files));
    }
    // The width of "a" is kept here so it can be compared after the face has been replaced.
    const float a = fonts.text_width("a", 20);
    EXPECT_GT(a, 0);
    SetupFileInterface files;
    // The junk load fails and the family stays "setup". The characters "bcd" have not been
    // measured before, so measuring them forces glyph reads from the first face.
    EXPECT_FALSE(fonts.load_face(junk, "other", files));
    EXPECT_EQ(fonts.family(), "setup");
    EXPECT_GT(fonts.text_width("bcd", 20), 0);
    ASSERT_TRUE(fonts.load_face(found, "again", files));
    // Loading the same file again under "again" must give the same width for "a" at size 20.
    EXPECT_EQ(fonts.text_width("a", 20), a);
    EXPECT_GT(fonts.text_width("xyz", 31), 0);
}
