// The update check's state: reports turned into states and lines by the tick, the start with
// this build's transport, texts cut to their sizes, and reports from another thread while the
// main thread ticks and a third reads copies.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/update_state.h"
#include "program/update_check.h"

namespace {

// One table row: the tag and detail handed to pc_update_report, then the state, latest tag, detail
// and display line expected after one tick.
struct Report {
    const char* name;
    const char* tag;
    const char* detail;
    int state;
    const char* latest;
    const char* detail_after;
    const char* line;
};

TEST(UpdateCheck, TickTurnsAReportIntoStateAndLine) {
    // The build's version is "0.5.0" (checked further down). Tags at or below it give the
    // up-to-date line with that version, and a "v" or "V" prefix is accepted. Higher tags are
    // named in the line. A tag that is no version, or no tag at all, fails. Whenever the tag
    // parses, the detail is dropped, as "ignored" becoming "" shows.
    const Report cases[] = {
        {"own version", "0.5.0", "ignored", 2, "0.5.0", "", "UP TO DATE (v0.5.0)"},
        {"own version with v", "v0.5.0", nullptr, 2, "v0.5.0", "", "UP TO DATE (v0.5.0)"},
        {"older", "V0.4.9", nullptr, 2, "V0.4.9", "", "UP TO DATE (v0.5.0)"},
        {"higher", "v0.6.0", nullptr, 3, "v0.6.0", "", "UPDATE v0.6.0 AVAILABLE"},
        {"higher patch", "0.5.1", nullptr, 3, "0.5.1", "", "UPDATE 0.5.1 AVAILABLE"},
        {"not a version", "nightly", "x", 4, "", "the latest release tag is not a version",
         "UPDATE CHECK FAILED: the latest release tag is not a version"},
        {"empty and empty", "", "", 4, "", "no release information", "UPDATE CHECK FAILED: no release information"},
        {"nulls", nullptr, nullptr, 4, "", "no release information", "UPDATE CHECK FAILED: no release information"},
        {"an error text", nullptr, "timed out", 4, "", "timed out", "UPDATE CHECK FAILED: timed out"},
    };
    for (const Report& c : cases) {
        // The reset clears the previous row's result, so each row starts from the checking state
        // with its fixed line.
        pc_update_reset();
        pc_update_begin_checking();
        EXPECT_EQ(pc_update_state(), PC_UPDATE_CHECKING) << c.name;
        EXPECT_STREQ(pc_update_line(), "CHECKING FOR UPDATES...") << c.name;
        pc_update_tick();  // nothing pending: nothing changes
        EXPECT_EQ(pc_update_state(), PC_UPDATE_CHECKING) << c.name;

        // The report only waits to be taken up. The expectations below are checked after the tick
        // that turns it into a state.
        pc_update_report(c.tag, c.detail);
        pc_update_tick();
        EXPECT_EQ(pc_update_state(), c.state) << c.name;
        EXPECT_STREQ(pc_update_latest(), c.latest) << c.name;
        EXPECT_STREQ(pc_update_detail(), c.detail_after) << c.name;
        EXPECT_STREQ(pc_update_line(), c.line) << c.name;
        // The view is a copy of all fields taken together, and it must agree with the single
        // getters.
        const PcUpdateView view = pc_update_view();
        EXPECT_EQ(view.state, c.state) << c.name;
        EXPECT_STREQ(view.latest, c.latest) << c.name;
        EXPECT_STREQ(view.line, c.line) << c.name;
    }
    // After a reset the state is idle and the line is empty.
    pc_update_reset();
    EXPECT_EQ(pc_update_state(), PC_UPDATE_IDLE);
    EXPECT_STREQ(pc_update_line(), "");
}

// A settled result is not final: each later report, once ticked, replaces it, going from available
// to failed to up to date.
TEST(UpdateCheck, ALaterReportMovesBetweenTheStates) {
    pc_update_reset();
    pc_update_begin_checking();
    pc_update_report("1.0.0", nullptr);
    pc_update_tick();
    EXPECT_EQ(pc_update_state(), PC_UPDATE_AVAILABLE);
    pc_update_report("bad", nullptr);
    pc_update_tick();
    EXPECT_EQ(pc_update_state(), PC_UPDATE_FAILED);
    EXPECT_STREQ(pc_update_latest(), "1.0.0") << "a tag that is no version leaves the latest tag";
    pc_update_report("0.5.0", nullptr);
    pc_update_tick();
    EXPECT_EQ(pc_update_state(), PC_UPDATE_UP_TO_DATE);
    // A tag that parses again clears the detail left by the failure before it.
    EXPECT_STREQ(pc_update_detail(), "");
}

// The detail is kept to at most 95 bytes. The failure line is the "UPDATE CHECK FAILED: " prefix
// followed by the cut detail.
TEST(UpdateCheck, LongTextsAreCutToTheirSizesAndNeverInsideACharacter) {
    pc_update_reset();
    const std::string long_detail(200, 'd');
    pc_update_report(nullptr, long_detail.c_str());
    pc_update_tick();
    EXPECT_EQ(std::strlen(pc_update_detail()), 95u);
    EXPECT_EQ(std::string(pc_update_line()), "UPDATE CHECK FAILED: " + std::string(95, 'd'));

    // "é" is two bytes; the 95th and 96th bytes would split one.
    const std::string accented = std::string(94, 'a') + "\xC3\xA9" + "zz";
    // 94 'a' bytes followed by a two-byte character would reach byte 96. The whole character is
    // dropped, leaving exactly 94 bytes.
    pc_update_report(nullptr, accented.c_str());
    pc_update_tick();
    EXPECT_EQ(std::string(pc_update_detail()), std::string(94, 'a'));

    // This tag is 4 + 40 = 44 bytes, longer than the latest-tag size. It still ends in the
    // not-a-version failure.
    const std::string long_tag = "1.2." + std::string(40, '3');
    pc_update_report(long_tag.c_str(), nullptr);
    pc_update_tick();
    EXPECT_EQ(pc_update_state(), PC_UPDATE_FAILED) << "the cut tag is no version either";
    EXPECT_STREQ(pc_update_detail(), "the latest release tag is not a version");
}

// The set writes state, latest, detail and line directly, without a tick. The 300-byte tag is cut
// to 31 bytes, as a report's would be.
TEST(UpdateCheck, SetPutsAStateInPlaceCutLikeAReportAndDropsAPendingOne) {
    pc_update_reset();
    pc_update_report("9.9.9", nullptr);
    pc_update_set(PC_UPDATE_AVAILABLE, std::string(300, 'V').c_str(), nullptr, "NEWER");
    EXPECT_EQ(pc_update_state(), PC_UPDATE_AVAILABLE);
    EXPECT_EQ(std::string(pc_update_latest()), std::string(31, 'V'));
    EXPECT_STREQ(pc_update_detail(), "");
    EXPECT_STREQ(pc_update_line(), "NEWER");
    // The "9.9.9" report sent before the set was discarded, so this tick changes nothing.
    pc_update_tick();
    EXPECT_STREQ(pc_update_line(), "NEWER") << "the report before the set is gone";
    const PcUpdateView view = pc_update_view();
    EXPECT_EQ(view.state, PC_UPDATE_AVAILABLE);
    EXPECT_STREQ(view.line, "NEWER");
}

// The start runs once; this build's transport fails on the first tick.
TEST(UpdateCheck, StartWithoutAnHttpClientFailsOnTheFirstTick) {
    // Clearing the variable that the test below uses to turn the setting off lets the default (on)
    // apply.
    unsetenv("TOLVERCAST_UPDATE_CHECK");
    // The start resets, enters checking, and the transport leaves its failure pending, so the
    // state stays checking until the tick.
    platform_update_check_start();
    EXPECT_EQ(pc_update_state(), PC_UPDATE_CHECKING);
    EXPECT_STREQ(pc_update_line(), "CHECKING FOR UPDATES...");
    pc_update_tick();
    EXPECT_EQ(pc_update_state(), PC_UPDATE_FAILED);
    EXPECT_STREQ(pc_update_detail(), "this build has no HTTP client");
    EXPECT_STREQ(pc_update_line(), "UPDATE CHECK FAILED: this build has no HTTP client");

    // The start flag stays set for the whole process, so this call returns before resetting or
    // checking, and the state stays idle.
    pc_update_reset();
    platform_update_check_start();
    EXPECT_EQ(pc_update_state(), PC_UPDATE_IDLE) << "a second start does nothing";
}

// With the setting false, a start followed by a tick leaves the state idle.
TEST(UpdateCheck, StartIsOffWithTheSetting) {
    setenv("TOLVERCAST_UPDATE_CHECK", "false", 1);
    pc_update_reset();
    platform_update_check_start();
    pc_update_tick();
    EXPECT_EQ(pc_update_state(), PC_UPDATE_IDLE);
    unsetenv("TOLVERCAST_UPDATE_CHECK");
}

TEST(UpdateCheck, VersionAndReleaseAddress) {
    EXPECT_STREQ(pc_version(), "0.5.0");
    EXPECT_STREQ(pc_update_release_path(), "/repos/Palewright/tolvercast/releases/latest");
    EXPECT_EQ(std::string(pc_update_release_url()),
              std::string("https://") + pc_update_release_host() + pc_update_release_path());
    // Comparing the two pointers shows that every call returns the same buffer.
    EXPECT_EQ(pc_update_release_url(), pc_update_release_url()) << "formatted once";
}

// A reporter thread (the control channel) and a reader thread taking copies, while the main
// thread ticks: every copy is one whole state, never a mix of two reports.
TEST(UpdateCheck, ReportsAndCopiesFromOtherThreadsWhileTheMainThreadTicks) {
    pc_update_reset();
    pc_update_begin_checking();
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    // The reporter alternates a version tag with a null tag, always with the detail "offline". So
    // each tick can only settle on available or failed.
    std::thread reporter([&] {
        for (int i = 0; i < 20000; ++i) pc_update_report(i % 2 == 0 ? "9.9.9" : nullptr, "offline");
    });
    // Each copy must match exactly one whole state: available with its line and latest tag and an
    // empty detail, failed with its line and detail, or checking. Anything else counts as mixed.
    std::thread reader([&] {
        while (!done.load()) {
            const PcUpdateView v = pc_update_view();
            const bool available = v.state == PC_UPDATE_AVAILABLE &&
                                   std::strcmp(v.line, "UPDATE 9.9.9 AVAILABLE") == 0 &&
                                   std::strcmp(v.latest, "9.9.9") == 0 && v.detail[0] == '\0';
            const bool failed = v.state == PC_UPDATE_FAILED &&
                                std::strcmp(v.line, "UPDATE CHECK FAILED: offline") == 0 &&
                                std::strcmp(v.detail, "offline") == 0;
            const bool checking = v.state == PC_UPDATE_CHECKING;
            if (!available && !failed && !checking) ++mixed;
        }
    });
    // The main thread ticks while the reporter is still sending, so ticks race with reports.
    for (int i = 0; i < 20000; ++i) pc_update_tick();
    reporter.join();
    // One last tick after the join takes up the final pending report, the 20000th, which has a
    // null tag and so fails.
    pc_update_tick();
    // Done is set only after that tick, so the reader can still sample the final state.
    done = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    // At least one report has been taken up by now, so checking cannot remain.
    EXPECT_NE(pc_update_state(), PC_UPDATE_CHECKING);
}

}  // namespace
