// The built program on the synthetic disks as a player meets it, driven over the control channel:
// the title menu comes up on a plain start and takes the joystick, fire and Escape; CONTINUE
// starts gameplay; a completed level goes into the profile and unlocks the next level in the
// level-select panel of a later start; and the title's frame matches its golden picture.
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
#include "testing/child_process.h"
#include "testing/png_image.h"

namespace {

using program_test::curl;
using program_test::LiveProgram;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;

const std::array<std::string, 4>& disks() {
    static test_support::TempDir folder;
    static const std::array<std::string, 4> paths = build_synthetic_disks(folder.path());
    return paths;
}

std::vector<std::string> title_args() { return {disks()[0], disks()[1], disks()[2]}; }

// An integer member of /state, by its name and the name of the object it sits in ("" for the top).
int state_number(const std::string& state, const std::string& object, const std::string& name) {
    size_t from = 0;
    if (!object.empty()) {
        from = state.find("\"" + object + "\":{");
        if (from == std::string::npos) return -1;
    }
    const std::string key = "\"" + name + "\":";
    const size_t at = state.find(key, from);
    if (at == std::string::npos) return -1;
    return std::atoi(state.c_str() + at + key.size());
}

// The hex text /mem gives for a guest range.
std::string guest_hex(int port, uint32_t address, int length) {
    char target[64];
    std::snprintf(target, sizeof target, "/mem?addr=%06X&len=%d", address, length);
    const std::string body = curl(port, target).body;
    std::smatch found;
    if (!std::regex_search(body, found, std::regex("\"hex\":\"([0-9A-F]*)\""))) return {};
    return found[1].str();
}

// Polls until the check holds (within 60 s on a busy machine).
bool reaches(const std::function<bool()>& check) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Polls until the check holds on the program's /state.
bool state_reaches(LiveProgram& program, const std::function<bool(const std::string&)>& check) {
    return reaches([&] { return check(curl(program.port(), "/state").body); });
}

bool hex_reaches(LiveProgram& program, uint32_t address, int length, const std::string& want) {
    return reaches([&] { return guest_hex(program.port(), address, length) == want; });
}

constexpr const char* kGameplayRestart = "[game] restarting game thread into gameplay $577000";

// Guest addresses of the synthetic title (src/images/tests/guest/synthetic_title.s).
constexpr uint32_t kMenuCursor = 0x3860;
constexpr uint32_t kLastBandColour = 0x8418;  // the copper list's last COLOR00, at the fade's end

bool on_title(const std::string& s) {
    return state_number(s, "ui", "main_menu") == 1 && state_number(s, "", "overlay_active") == 1 &&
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
    // The title is up and its fade done.
    static void reach_title(LiveProgram& program) {
        ASSERT_TRUE(state_reaches(program, on_title)) << program.log();
        ASSERT_TRUE(hex_reaches(program, kLastBandColour, 2, "0733")) << program.log();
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
    EXPECT_TRUE(state_reaches(*program, [](const std::string& s) {
        return state_number(s, "ui", "level_select") == 1;
    })) << program->log();
    ASSERT_EQ(curl(port, "/key?name=escape").status, 200);
    EXPECT_TRUE(state_reaches(*program, [](const std::string& s) {
        return state_number(s, "ui", "level_select") == 0 && on_title(s);
    })) << program->log();

    press(*program, "u=1");
    ASSERT_TRUE(hex_reaches(*program, kMenuCursor, 2, "0000"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    press(*program, "fire=1");
    EXPECT_TRUE(state_reaches(*program, [](const std::string& s) {
        return state_number(s, "", "gameplay_active") == 1 && state_number(s, "", "level") == 1 &&
               state_number(s, "ui", "main_menu") == 0;
    })) << program->log();
    program->stop();
    const auto outcome = program->wait_end();
    EXPECT_NE(outcome.log.find(kGameplayRestart), std::string::npos) << outcome.log;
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
            state_reaches(*program, [](const std::string& s) { return state_number(s, "ui", "level_select") == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < 2; ++i) ASSERT_EQ(curl(program->port(), "/key?name=down").status, 200);
        EXPECT_TRUE(state_reaches(*program, [&](const std::string& s) {
            return state_number(s, "ui", "start_level") == want_level;
        })) << curl(program->port(), "/state").body;
        press(*program, "fire=1");
        EXPECT_TRUE(state_reaches(*program, [&](const std::string& s) {
            return state_number(s, "", "gameplay_active") == 1 && state_number(s, "", "level") == want_level;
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
            return state_number(s, "", "gameplay_active") == 1 && state_number(s, "", "level") == 1;
        })) << program->log();
        ASSERT_EQ(curl(program->port(), "/complete").body, "level complete triggered\n");
        EXPECT_TRUE(state_reaches(*program, [](const std::string& s) { return state_number(s, "", "level") == 2; }))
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
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
            return restarts() == 2 && state_number(s, "", "gameplay_active") == 1 &&
                   state_number(s, "", "level") == 2 && state_number(s, "", "saveable") == 1;
        })) << program->log();
    }

    SCOPED_TRACE("after a restart");
    choose_in_level_select(2);
}

// The title as it stands once faded in: the menu page, its bands, the name, the labels with the
// cursor on CONTINUE, and the continue level's line that the program draws under it.
TEST_F(TitleFlow, TitleFrameMatchesItsGolden) {
    auto program = start();
    reach_title(*program);
    ASSERT_EQ(curl(program->port(), "/pause").status, 200);
    // The frame read twice alike: no present was under way.
    std::string ppm;
    for (int i = 0; i < 50; ++i) {
        const std::string a = curl(program->port(), "/fb.ppm").body;
        const std::string b = curl(program->port(), "/fb.ppm").body;
        if (a == b && !a.empty()) {
            ppm = a;
            break;
        }
    }
    const std::string header = "P6\n352 282\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    ASSERT_EQ(ppm.size(), header.size() + 352u * 282u * 3u);
    test_support::Image actual;
    actual.width = 352;
    actual.height = 282;
    for (size_t i = header.size(); i + 2 < ppm.size(); i += 3) {
        const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(ppm[k])); };
        actual.argb.push_back(0xFF000000u | byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2));
    }
    const std::string mismatch = test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/title_menu.png", actual,
                                                               std::string(GOLDEN_ACTUAL_DIR) + "/title_menu.png");
    EXPECT_TRUE(mismatch.empty()) << mismatch;
}

}  // namespace
