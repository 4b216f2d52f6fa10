// The built program on the synthetic disks as a player meets it, driven over the control channel:
// the title menu comes up on a plain start and takes the joystick, fire and Escape; CONTINUE
// starts gameplay; quick taps of the keys reach the title, the level-select panel and gameplay; a
// completed level goes into the profile and unlocks the next level in the level-select panel of a
// later start; and the title's frame matches its golden picture.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "testing/child_process.h"
#include "testing/png_image.h"

namespace {

using program_test::curl;
using program_test::json_number;
using program_test::LiveProgram;
using program_test::reaches;
using program_test::state_of;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;

const std::array<std::string, 4>& disks() { return program_test::synthetic_disk_set(); }

std::vector<std::string> title_args() { return {disks()[0], disks()[1], disks()[2]}; }

// The hex text /mem gives for a guest range.
std::string guest_hex(int port, uint32_t address, int length) {
    char target[64];
    std::snprintf(target, sizeof target, "/mem?addr=%06X&len=%d", address, length);
    const std::string body = curl(port, target).body;
    std::smatch found;
    if (!std::regex_search(body, found, std::regex("\"hex\":\"([0-9A-F]*)\""))) return {};
    return found[1].str();
}

// Polls until the check holds on the program's /state.
bool state_reaches(LiveProgram& program, const std::function<bool(const std::string&)>& check) {
    return reaches([&] { return check(state_of(program)); });
}

bool hex_reaches(LiveProgram& program, uint32_t address, int length, const std::string& want) {
    return reaches([&] { return guest_hex(program.port(), address, length) == want; });
}

constexpr const char* kGameplayRestart = "[game] restarting game thread into gameplay $577000";

// Guest addresses of the synthetic title (src/images/tests/guest/synthetic_title.s).
constexpr uint32_t kMenuCursor = 0x3860;
constexpr uint32_t kLastBandColour = 0x8418;  // the copper list's last COLOR00, at the fade's end

bool on_title(const std::string& s) {
    return json_number(s, "ui", "main_menu") == 1 && json_number(s, "", "overlay_active") == 1 &&
           s.find("\"cop1lc\":\"008302\"") != std::string::npos;
}

class TitleFlow : public ::testing::Test {
protected:
    // The program started from the disks (no --level), with the profile in the test's folder.
    std::unique_ptr<LiveProgram> start() {
        program_test::LiveOptions options;
        options.env = {{"TOLVERCAST_PROFILE", profile_}};
        return std::make_unique<LiveProgram>(kProgram, title_args(), 0, nullptr, options);
    }
    // The title is up, its fade done and its menu loop past its first frame: that frame draws the
    // cursor and takes any button down as held over from before the menu, so a press that comes
    // sooner is not a new one. How soon after the fade a request lands depends on the machine.
    // Each menu frame starts with a draw of the title: two more draws than at the fade's end mean
    // the first has run whole.
    static void reach_title(LiveProgram& program) {
        ASSERT_TRUE(state_reaches(program, on_title)) << program.log();
        ASSERT_TRUE(hex_reaches(program, kLastBandColour, 2, "0733")) << program.log();
        const long long faded = json_number(state_of(program), "", "title_draws");
        ASSERT_GE(faded, 0);
        ASSERT_TRUE(state_reaches(program, [faded](const std::string& s) {
            return json_number(s, "", "title_draws") >= faded + 2;
        })) << program.log();
    }
    static void press(LiveProgram& program, const std::string& buttons) {
        ASSERT_EQ(curl(program.port(), "/press?" + buttons + "&frames=3").status, 200);
    }

    test_support::TempDir folder_;
    const std::string profile_ = folder_.file("profile.json");
};

// A plain start shows the title menu; the joystick moves its cursor (not past either end), fire
// on LEVEL SELECT opens the panel and Escape closes it again; fire on CONTINUE starts gameplay at
// the continue level, level 1 on an empty profile.
TEST_F(TitleFlow, TitleMenuTakesTheJoystickAndFireStartsGameplay) {
    auto program = start();
    reach_title(*program);
    const int port = program->port();
    EXPECT_EQ(guest_hex(port, 0x4A7A, 9), "434F4E54494E554500") << "the menu's labels: \"CONTINUE\"";

    struct Move {
        const char* buttons;
        const char* cursor;
    };
    const Move moves[] = {{"d=1", "0001"}, {"d=1", "0002"}, {"d=1", "0002"}, {"u=1", "0001"}};
    for (const Move& m : moves) {
        SCOPED_TRACE(m.buttons);
        press(*program, m.buttons);
        EXPECT_TRUE(hex_reaches(*program, kMenuCursor, 2, m.cursor)) << guest_hex(port, kMenuCursor, 2);
        // Let the press end before the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    press(*program, "fire=1");
    EXPECT_TRUE(state_reaches(*program, [](const std::string& s) { return json_number(s, "ui", "level_select") == 1; }))
        << program->log();
    ASSERT_EQ(curl(port, "/key?name=escape").status, 200);
    EXPECT_TRUE(state_reaches(*program, [](const std::string& s) {
        return json_number(s, "ui", "level_select") == 0 && on_title(s);
    })) << program->log();

    press(*program, "u=1");
    ASSERT_TRUE(hex_reaches(*program, kMenuCursor, 2, "0000"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    press(*program, "fire=1");
    EXPECT_TRUE(state_reaches(*program, [](const std::string& s) {
        return json_number(s, "", "gameplay_active") == 1 && json_number(s, "", "level") == 1 &&
               json_number(s, "ui", "main_menu") == 0;
    })) << program->log();
    program->stop();
    const auto outcome = program->wait_end();
    EXPECT_NE(outcome.log.find(kGameplayRestart), std::string::npos) << outcome.log;
}

// Guest addresses of the synthetic gameplay (src/images/tests/guest/synthetic_gameplay_code.s).
constexpr uint32_t kPlayerDirection = 0x577A04;  // pixels a frame: 0002 right, FFFE left
constexpr uint32_t kPlayerX = 0x57FDA8;
constexpr int kTurnsItselfWithin = 40;  // pixels from the level's ends (24 and 1000)

// A quick tap, a key pressed and let go within one frame (the control channel's /key gives the
// press and the release back to back), reaches the game each time: on the title every tap moves
// the cursor; in the level-select panel a tap of Space starts the level; in gameplay a tap of an
// arrow turns the player in the next frame.
TEST_F(TitleFlow, EveryQuickTapReachesTheTitleThePanelAndGameplay) {
    auto program = start();
    reach_title(*program);
    const int port = program->port();
    const auto tap = [&](const char* key) { ASSERT_EQ(curl(port, std::string("/key?name=") + key).status, 200); };

    {
        SCOPED_TRACE("title");
        struct Tap {
            const char* key;
            const char* cursor;
        };
        const Tap taps[] = {{"down", "0001"}, {"down", "0002"}, {"up", "0001"}, {"up", "0000"},
                            {"down", "0001"}, {"down", "0002"}, {"up", "0001"}, {"up", "0000"}};
        int moved = 0;
        for (const Tap& t : taps) {
            tap(t.key);
            // Each tap moves the cursor on its own: the next one comes once this one has.
            ASSERT_TRUE(hex_reaches(*program, kMenuCursor, 2, t.cursor))
                << "moved by " << moved << " of 8 taps; now at " << guest_hex(port, kMenuCursor, 2);
            ++moved;
        }
    }
    {
        SCOPED_TRACE("level-select panel");
        tap("down");
        ASSERT_TRUE(hex_reaches(*program, kMenuCursor, 2, "0001"));
        press(*program, "fire=1");
        ASSERT_TRUE(state_reaches(*program, [](const std::string& s) {
            return json_number(s, "ui", "level_select") == 1;
        })) << program->log();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the press that opened it ends
        tap("space");
        EXPECT_TRUE(state_reaches(*program, [](const std::string& s) {
            return json_number(s, "", "gameplay_active") == 1 && json_number(s, "", "level") == 1;
        })) << program->log();
    }

    SCOPED_TRACE("gameplay");
    ASSERT_TRUE(hex_reaches(*program, 0x1F0, 4, "504C4159")) << "the gameplay loop runs (\"PLAY\")";
    ASSERT_TRUE(program_test::hold(*program)) << program->log();
    for (int turn = 0; turn < 4; ++turn) {
        // Away from the level's ends, where the player turns by itself.
        for (int i = 0; i < 20; ++i) {
            const std::string hex = guest_hex(port, kPlayerX, 2);
            ASSERT_EQ(hex.size(), 4u);
            const int x = static_cast<int16_t>(std::stoul(hex, nullptr, 16));
            if (x > 24 + kTurnsItselfWithin && x < 1000 - kTurnsItselfWithin) break;
            ASSERT_TRUE(program_test::step(*program, kTurnsItselfWithin)) << program->log();
        }
        const bool walking_right = guest_hex(port, kPlayerDirection, 2) == "0002";
        tap(walking_right ? "left" : "right");
        ASSERT_TRUE(program_test::step(*program, 1)) << program->log();
        EXPECT_EQ(guest_hex(port, kPlayerDirection, 2), walking_right ? "FFFE" : "0002") << "turn " << turn;
    }
    EXPECT_EQ(curl(port, "/resume").status, 200);
}

// A level completed in gameplay (the L key's flag, through the level-end path) is written to the
// profile and the next level loads; a game over then waits in its menu until fire plays the level
// again. A later start's level-select panel lets the arrows choose the next level but not the
// one after it, and fire starts it; on an empty profile the arrows cannot leave level 1.
TEST_F(TitleFlow, CompletedLevelGoesToTheProfileAndUnlocksTheNextAfterARestart) {
    // The level select on the profile as it is: two presses of the down arrow, then fire.
    const auto choose_in_level_select = [&](int want_level) {
        auto program = start();
        reach_title(*program);
        press(*program, "d=1");
        ASSERT_TRUE(hex_reaches(*program, kMenuCursor, 2, "0001"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        press(*program, "fire=1");
        ASSERT_TRUE(
            state_reaches(*program, [](const std::string& s) { return json_number(s, "ui", "level_select") == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < 2; ++i) ASSERT_EQ(curl(program->port(), "/key?name=down").status, 200);
        EXPECT_TRUE(state_reaches(*program, [&](const std::string& s) {
            return json_number(s, "ui", "start_level") == want_level;
        })) << curl(program->port(), "/state").body;
        press(*program, "fire=1");
        EXPECT_TRUE(state_reaches(*program, [&](const std::string& s) {
            return json_number(s, "", "gameplay_active") == 1 && json_number(s, "", "level") == want_level;
        })) << program->log();
    };

    SCOPED_TRACE("empty profile");
    choose_in_level_select(1);

    {
        SCOPED_TRACE("level 1 completed");
        auto program = start();
        reach_title(*program);
        press(*program, "fire=1");
        ASSERT_TRUE(state_reaches(*program, [](const std::string& s) {
            return json_number(s, "", "gameplay_active") == 1 && json_number(s, "", "level") == 1;
        })) << program->log();
        ASSERT_EQ(curl(program->port(), "/complete").body, "level complete triggered\n");
        EXPECT_TRUE(state_reaches(*program, [](const std::string& s) { return json_number(s, "", "level") == 2; }))
            << program->log();
        EXPECT_TRUE(program->wait_for("[profile] level 1 completed (highest 1)")) << program->log();
        EXPECT_EQ(test_support::read_text(profile_), "{\n  \"completed\": [1]\n}\n");
        EXPECT_EQ(guest_hex(program->port(), 0x680000, 4), "57524C44") << "the next level's world block, unpacked";

        // O's game over: the game-over menu holds the game, where no savestate can be taken,
        // until fire plays the level again.
        ASSERT_EQ(curl(program->port(), "/gameover").body, "death triggered\n");
        EXPECT_TRUE(state_reaches(*program, [](const std::string& s) {
            return s.find("\"save_reason\":\"Can't save here (level transition)\"") != std::string::npos;
        })) << program->log();
        // Its menu runs once the card is up and fire is let go; a press before then is not a choice.
        ASSERT_TRUE(hex_reaches(*program, 0x1F0, 4, "4F564552")) << "the game-over menu runs (\"OVER\")";
        press(*program, "fire=1");
        const auto restarts = [&] {
            const std::string log = program->log();
            int n = 0;
            for (size_t at = log.find(kGameplayRestart); at != std::string::npos;
                 at = log.find(kGameplayRestart, at + 1))
                ++n;
            return n;
        };
        EXPECT_TRUE(state_reaches(*program, [&](const std::string& s) {
            return restarts() == 2 && json_number(s, "", "gameplay_active") == 1 && json_number(s, "", "level") == 2 &&
                   json_number(s, "", "saveable") == 1;
        })) << program->log();
    }

    SCOPED_TRACE("after a restart");
    choose_in_level_select(2);
}

// Another copy's level reaches this run's level-select panel once this run writes the profile: this run reads the
// profile at the title and plays level 1; another copy completes level 5 meanwhile; this run completes level 1, and
// its write takes the file's levels in. Back at the title, the panel's arrows go up to level 6, the one after the
// other copy's level, and no further.
TEST_F(TitleFlow, AnotherCopysLevelReachesThePanelOnceThisRunWrites) {
    auto program = start();
    reach_title(*program);
    const int port = program->port();
    press(*program, "fire=1");
    ASSERT_TRUE(state_reaches(*program, [](const std::string& s) {
        return json_number(s, "", "gameplay_active") == 1 && json_number(s, "", "level") == 1;
    })) << program->log();
    {
        program_test::LiveOptions options;
        options.env = {{"TOLVERCAST_PROFILE", profile_}};
        LiveProgram other(kProgram, {"--level", "5", disks()[0], disks()[1], disks()[2]}, 0, nullptr, options);
        ASSERT_TRUE(state_reaches(other, [](const std::string& s) {
            return json_number(s, "", "gameplay_active") == 1 && json_number(s, "", "level") == 5;
        })) << other.log();
        ASSERT_EQ(curl(other.port(), "/complete").body, "level complete triggered\n");
        ASSERT_TRUE(other.wait_for("[profile] level 5 completed")) << other.log();
        other.stop();
        EXPECT_EQ(other.wait_end().status, 0);
    }
    ASSERT_EQ(test_support::read_text(profile_), "{\n  \"completed\": [5]\n}\n");

    ASSERT_EQ(curl(port, "/complete").body, "level complete triggered\n");
    ASSERT_TRUE(program->wait_for("[profile] level 1 completed")) << program->log();
    EXPECT_EQ(test_support::read_text(profile_), "{\n  \"completed\": [1, 5]\n}\n");

    // The pause menu's EXIT TO MAIN MENU, then LEVEL SELECT.
    ASSERT_EQ(curl(port, "/menu").status, 200);
    ASSERT_TRUE(reaches([&] { return curl(port, "/menu?show=1").body.rfind("{\"menu\":1,", 0) == 0; }));
    for (const char* step : {"down", "down", "down", "select"})
        ASSERT_EQ(curl(port, std::string("/menu?nav=") + step).status, 200) << step;
    reach_title(*program);
    press(*program, "d=1");
    ASSERT_TRUE(hex_reaches(*program, kMenuCursor, 2, "0001"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    press(*program, "fire=1");
    ASSERT_TRUE(state_reaches(*program, [](const std::string& s) { return json_number(s, "ui", "level_select") == 1; }))
        << program->log();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // More taps than levels to go: the panel stops at the last level it offers.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(curl(port, "/key?name=down").status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(state_reaches(*program, [](const std::string& s) { return json_number(s, "ui", "start_level") == 6; }))
        << curl(port, "/state").body;
    program->stop();
    EXPECT_EQ(program->wait_end().status, 0);
}

// The title as it stands once faded in: the menu page, its bands, the name, the labels with the
// cursor on CONTINUE, and the continue level's line that the program draws under it.
TEST_F(TitleFlow, TitleFrameMatchesItsGolden) {
    auto program = start();
    reach_title(*program);
    ASSERT_EQ(curl(program->port(), "/pause").status, 200);
    const test_support::Image actual = program_test::frame_image(program->port());
    ASSERT_EQ(actual.width, 352);
    const std::string mismatch = test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/title_menu.png", actual,
                                                               std::string(GOLDEN_ACTUAL_DIR) + "/title_menu.png");
    EXPECT_TRUE(mismatch.empty()) << mismatch;
}

}  // namespace
