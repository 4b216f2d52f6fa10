// Work asked of the game keeps the order it was asked in, whoever asks: the built program on the
// synthetic disks, driven over the control channel. Each row of the order table asks for two things
// (in a hold, with the pause menu open or between frames) and reads each reply, then what the game
// and the files hold. Then: a save is answered for what will happen, the toast says what happened,
// and a game that faults says where, also after a completed level and in the title after gameplay.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "program/tests/support/program_runner.h"
#include "savestate/savestate_file.h"

namespace {

using program_test::count_of;
using program_test::curl;
using program_test::json_number;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::ProgramOutcome;
using program_test::reaches;
using program_test::Reply;
using program_test::state_of;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;
constexpr uint32_t kFrameCount = 0x577A00;  // the synthetic gameplay's frame counter (a long)
constexpr const char kSaveFile[] = "logs/savestate.bin";
constexpr const char kSaved[] = "[pc] savestate -> logs/savestate.bin";
constexpr const char kLoaded[] = "[pc] loadstate <- logs/savestate.bin";

std::vector<std::string> at_level(int level) {
    const auto& disks = program_test::synthetic_disk_set();
    return {"--level", std::to_string(level), disks[0], disks[1], disks[2]};
}

std::vector<std::string> at_the_title() {
    const auto& disks = program_test::synthetic_disk_set();
    return {disks[0], disks[1], disks[2]};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frame counter in guest memory as /mem reads it; -1 when it cannot be read.
long long frame_count(int port) {
    std::smatch found;
    const std::string body = curl(port, "/mem?addr=577A00&len=4").body;
    if (!std::regex_search(body, found, std::regex("\"hex\":\"([0-9A-F]{8})\""))) return -1;
    return std::stoll(found[1].str(), nullptr, 16);
}

// The frame counter in the savestate file; -1 without a whole file.
long long saved_frame_count(const LiveProgram& program) {
    const std::string bytes = read_file(program.file(kSaveFile));
    if (bytes.size() != kSavestateFileSize) return -1;
    const size_t at = kSavestateMemoryOffset + kFrameCount;
    long long value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Where in the log the text first stands (npos when it does not).
size_t at_in_log(LiveProgram& program, const std::string& text) { return program.log().find(text); }

AssertionResult replied(const Reply& reply, int status, const std::string& body) {
    if (reply.status == status && reply.body == body) return AssertionSuccess();
    return AssertionFailure() << "wanted " << status << " " << body << "got " << reply.status << " " << reply.body;
}

AssertionResult held(LiveProgram& program) {
    if (program_test::hold(program)) return AssertionSuccess();
    return AssertionFailure() << "no hold";
}

AssertionResult resumed(LiveProgram& program) {
    return replied(curl(program.port(), "/resume"), 200, "{\"paused\":false}\n");
}

// A first quick-save taken in a hold, written, and the game run on for at least 50 frames after it.
// Its frame count, or -1.
long long first_save(LiveProgram& program) {
    const int port = program.port();
    if (!held(program)) return -1;
    const long long saved_at = frame_count(port);
    if (curl(port, "/save").status != 200 || !resumed(program) || !program.wait_for(kSaved)) return -1;
    if (!reaches([&] { return frame_count(port) > saved_at + 50; })) return -1;
    return saved_at;
}

// The menu opened in a hold with its cursor moved down the pause page `rows` rows and selected.
AssertionResult menu_choose(LiveProgram& program, int rows) {
    const int port = program.port();
    for (int i = 0; i < rows; ++i) {
        if (curl(port, "/menu?nav=down").status != 200) return AssertionFailure() << "no menu";
    }
    return replied(curl(port, "/menu?nav=select").status == 200 ? Reply{200, ""} : Reply{0, ""}, 200, "");
}

AssertionResult menu_open(LiveProgram& program) {
    const int port = program.port();
    if (curl(port, "/menu").status != 200) return AssertionFailure() << "/menu refused";
    if (reaches([&] { return json_number(state_of(program), "ui", "pause_menu") == 1; })) return AssertionSuccess();
    return AssertionFailure() << "the menu did not open";
}

AssertionResult in_order(LiveProgram& program, const std::string& first, const std::string& then) {
    if (!program.wait_for(first) || !program.wait_for(then)) {
        return AssertionFailure() << "wanted \"" << first << "\" and \"" << then << "\" in the log";
    }
    if (at_in_log(program, first) < at_in_log(program, then)) return AssertionSuccess();
    return AssertionFailure() << "\"" << then << "\" came before \"" << first << "\"";
}

AssertionResult profile_lists(LiveProgram& program, const std::string& completed) {
    const std::string want = "\"completed\": [" + completed + "]";
    if (reaches([&] { return read_file(program.file("profile.json")).find(want) != std::string::npos; })) {
        return AssertionSuccess();
    }
    return AssertionFailure() << "profile.json: " << read_file(program.file("profile.json"));
}

// ---- The order table ----------------------------------------------------------------------------

struct OrderCase {
    const char* name;
    bool debug_log;  // the game's level-end hook logs at debug level
    // Asks in order, reads the replies and what the game and the files hold; a failure says what.
    std::function<AssertionResult(LiveProgram&)> run;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

// In a hold, a load then the quick-save key: the load lands first and reads the first save; the save
// is taken after it and holds the loaded game, not the one the player meant to leave.
AssertionResult load_then_save_key(LiveProgram& program) {
    const int port = program.port();
    const long long saved_at = first_save(program);
    if (saved_at < 0) return AssertionFailure() << "no first save";
    if (!held(program)) return AssertionFailure() << "no hold";
    const long long left_at = frame_count(port);
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = replied(curl(port, "/key?name=s"), 200, "{\"ok\":true,\"key\":\"s\"}\n"); !r) return r;
    if (auto r = resumed(program); !r) return r;
    if (!program.wait_for(kLoaded)) return AssertionFailure() << "the load never landed";
    if (!program.wait_for_count(kSaved, 2)) return AssertionFailure() << "the second save was never written";
    const long long in_file = saved_frame_count(program);
    if (in_file < saved_at || in_file >= left_at) {
        return AssertionFailure() << "the file holds frame " << in_file << ": saved at " << saved_at << ", left at "
                                  << left_at;
    }
    return AssertionSuccess();
}

// A level's end, then a load: the game takes the level's end in its next frame (the profile lists the
// level), and the load lands after it.
AssertionResult complete_then_load_in_a_hold(LiveProgram& program) {
    const int port = program.port();
    if (first_save(program) < 0) return AssertionFailure() << "no first save";
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = resumed(program); !r) return r;
    if (auto r = profile_lists(program, "1"); !r) return r;
    return in_order(program, "[profile] level 1 completed", kLoaded);
}

AssertionResult complete_then_load_between_frames(LiveProgram& program) {
    const int port = program.port();
    if (first_save(program) < 0) return AssertionFailure() << "no first save";
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = profile_lists(program, "1"); !r) return r;
    return in_order(program, "[profile] level 1 completed", kLoaded);
}

// With the menu open the game takes no frame, so a load after a level's end would wait for as long as
// the menu stays: it is refused, and the level's end lands once the menu closes.
AssertionResult complete_then_load_with_the_menu_open(LiveProgram& program) {
    const int port = program.port();
    if (first_save(program) < 0) return AssertionFailure() << "no first save";
    if (auto r = menu_open(program); !r) return r;
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    const Reply load = curl(port, "/load");
    if (load.status != 409 || load.body.find("a level's end is pending") == std::string::npos) {
        return AssertionFailure() << "/load: " << load.status << " " << load.body;
    }
    if (curl(port, "/menu").status != 200) return AssertionFailure() << "the menu did not close";
    if (auto r = profile_lists(program, "1"); !r) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (count_of(program.log(), kLoaded) != 0) return AssertionFailure() << "a load landed";
    return AssertionSuccess();
}

AssertionResult game_over_then_load(LiveProgram& program) {
    const int port = program.port();
    if (first_save(program) < 0) return AssertionFailure() << "no first save";
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/gameover"), 200, "death triggered\n"); !r) return r;
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = resumed(program); !r) return r;
    return in_order(program, "(-> game-over menu)", kLoaded);
}

// RETRY chosen in a hold, then a load: the restart is served first and the load lands on it.
AssertionResult retry_then_load(LiveProgram& program) {
    const int port = program.port();
    const long long saved_at = first_save(program);
    if (saved_at < 0) return AssertionFailure() << "no first save";
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = menu_open(program); !r) return r;
    if (auto r = menu_choose(program, 2); !r) return r;  // RETRY is the pause page's third row
    // A write the restart would undo is refused; a load lands after it.
    for (const char* undone : {"/poke?addr=100&val=5A", "/complete"}) {
        const Reply reply = curl(port, undone);
        if (reply.status != 409 || reply.body.find("a restart (the menu's retry or exit) is pending") != 0) {
            return AssertionFailure() << undone << ": " << reply.status << " " << reply.body;
        }
    }
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = resumed(program); !r) return r;
    if (auto r = in_order(program, "[game] restarting game thread into gameplay $577000", kLoaded); !r) return r;
    if (!held(program)) return AssertionFailure() << "no hold after the load";
    const long long now = frame_count(port);
    // The loaded game's count goes on from the save; a restart after the load would begin the level again.
    if (now < saved_at) return AssertionFailure() << "frame " << now << " after a load of frame " << saved_at;
    return resumed(program);
}

// The other way round: RETRY chosen after a load waits for it, and restarts the loaded level.
AssertionResult load_then_retry(LiveProgram& program) {
    const int port = program.port();
    if (first_save(program) < 0) return AssertionFailure() << "no first save";
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = menu_open(program); !r) return r;
    if (auto r = menu_choose(program, 2); !r) return r;
    if (auto r = resumed(program); !r) return r;
    return in_order(program, kLoaded, "[game] restarting game thread into gameplay $577000");
}

// A save asked for during a level's transition, or outside gameplay, is refused with the reason, and
// no file is written.
AssertionResult save_in_a_transition(LiveProgram& program) {
    const int port = program.port();
    if (!program_test::in_gameplay_at(program, 1)) return AssertionFailure() << "no gameplay";
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    if (auto r = replied(curl(port, "/save"), 409, "Can't save here (level transition)\n"); !r) return r;
    if (!reaches([&] { return state_of(program).find("\"saveable\":0,") != std::string::npos; })) {
        return AssertionFailure() << "the transition never showed";
    }
    if (auto r = replied(curl(port, "/save"), 409, "Can't save here (level transition)\n"); !r) return r;
    if (auto r = profile_lists(program, "1"); !r) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!read_file(program.file(kSaveFile)).empty()) return AssertionFailure() << "a savestate was written";
    return AssertionSuccess();
}

// In a hold a save waits for the game to go on: a poke meanwhile would land in it, so it is refused;
// once the save is taken the poke is taken too.
AssertionResult save_then_poke_in_a_hold(LiveProgram& program) {
    const int port = program.port();
    if (!program_test::in_gameplay_at(program, 1)) return AssertionFailure() << "no gameplay";
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/save"), 200, "save queued\n"); !r) return r;
    const Reply poke = curl(port, "/poke?addr=100&val=5A");
    if (poke.status != 409 || poke.body.find("a save is pending") == std::string::npos) {
        return AssertionFailure() << "/poke: " << poke.status << " " << poke.body;
    }
    if (auto r = resumed(program); !r) return r;
    if (!program.wait_for(kSaved)) return AssertionFailure() << "the save was never written";
    if (saved_frame_count(program) < 0) return AssertionFailure() << "no whole savestate";
    if (read_file(program.file(kSaveFile))[kSavestateMemoryOffset + 0x100] == 0x5A) {
        return AssertionFailure() << "the refused poke is in the save";
    }
    return replied(curl(port, "/poke?addr=100&val=5A"), 200, "{\"ok\":true,\"addr\":\"000100\",\"val\":\"5A\"}\n");
}

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, EachAskIsServedInTheOrderAskedOrRefusedAtOnce) {
    const OrderCase& c = GetParam();
    LiveOptions options;
    options.env["TOLVERCAST_NO_PACE"] = "0";
    if (c.debug_log) options.env["TOLVERCAST_LOG_LEVEL"] = "debug";
    LiveProgram program(kProgram, at_level(1), 0, nullptr, options);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    const AssertionResult result = c.run(program);
    curl(program.port(), "/resume");
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(result) << (o.log.size() > 20000 ? o.log.substr(o.log.size() - 20000) : o.log);
    EXPECT_EQ(o.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Asks, Order,
    ::testing::Values(OrderCase{"LoadThenSaveKeyInAHold", false, load_then_save_key},
                      OrderCase{"CompleteThenLoadInAHold", false, complete_then_load_in_a_hold},
                      OrderCase{"CompleteThenLoadBetweenFrames", false, complete_then_load_between_frames},
                      OrderCase{"CompleteThenLoadWithTheMenuOpen", false, complete_then_load_with_the_menu_open},
                      OrderCase{"GameOverThenLoadInAHold", true, game_over_then_load},
                      OrderCase{"RetryThenLoadInAHold", false, retry_then_load},
                      OrderCase{"LoadThenRetryInAHold", false, load_then_retry},
                      OrderCase{"SaveInATransition", false, save_in_a_transition},
                      OrderCase{"SaveThenPokeInAHold", false, save_then_poke_in_a_hold}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(SaveAnswer, OutsideGameplayIsRefusedWithTheReason) {
    LiveProgram program(kProgram, at_the_title(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(reaches([&] { return json_number(state_of(program), "ui", "main_menu") == 1; })) << program.log();
    EXPECT_TRUE(replied(curl(port, "/save"), 409, "Can only save during gameplay\n"));
}

// A save accepted in a hold and not yet taken when SIGTERM comes: the end writes it, or says at error
// level that it was dropped.
TEST(SaveAnswer, AcceptedBeforeSigtermIsWrittenOrSaidDropped) {
    LiveProgram program(kProgram, at_level(1), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    ASSERT_TRUE(held(program));
    ASSERT_TRUE(replied(curl(port, "/save"), 200, "save queued\n"));
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_EQ(o.status, 0) << o.log;
    const bool written = saved_frame_count(program) >= 0;
    const bool said = count_of(o.log, "error: game: the quick-save asked before the end was dropped") == 1;
    EXPECT_TRUE(written != said) << "written " << written << "\n" << o.log;
}

// ---- The toast says what happened ---------------------------------------------------------------

// On a slow disk "STATE SAVED" shows only once the file is whole, then "STATE LOADED" after a load;
// a second save's toast replaces the load's.
TEST(Toast, SaysSavedOnceTheFileIsWrittenAndLoadedAfterALoad) {
    LiveOptions options;
    options.env = {{"LD_PRELOAD", SLOW_FSYNC_LIBRARY},
                   {"SLOW_FSYNC_MS", "1500"},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"TOLVERCAST_NO_PACE", "0"}};
    LiveProgram program(kProgram, at_level(1), 0, nullptr, options);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    const auto toast_text = [&] {
        std::smatch found;
        const std::string state = state_of(program);
        return std::regex_search(state, found, std::regex("\"toast_text\":\"([^\"]*)\"")) ? found[1].str()
                                                                                          : std::string("?");
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the first save" : "a save after a load");
        ASSERT_TRUE(replied(curl(port, "/save"), 200, "save queued\n"));
        bool early = false;
        ASSERT_TRUE(reaches([&] {
            const bool file_whole = saved_frame_count(program) >= 0;
            const std::string text = toast_text();
            if (text == "STATE SAVED" && !file_whole && round == 0) early = true;
            return text == "STATE SAVED";
        })) << program.log();
        EXPECT_FALSE(early) << "STATE SAVED showed before the file was written";
        ASSERT_TRUE(replied(curl(port, "/load"), 200, "load queued\n"));
        ASSERT_TRUE(reaches([&] { return toast_text() == "STATE LOADED"; })) << program.log();
    }
    program.stop();
    EXPECT_EQ(program.wait_end().status, 0);
}

// ---- A game that faults says where ----------------------------------------------------------------

struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    // Brings the game to where the fault is planted; a failure says what went wrong.
    std::function<AssertionResult(LiveProgram&)> before;
    // Plants the fault and returns the address it was planted at (0 when it could not be).
    std::function<uint32_t(LiveProgram&)> plant;
    const char* line;  // the error line, up to the address
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

AssertionResult nothing_before(LiveProgram&) { return AssertionSuccess(); }

// The level completed and the next one playing: its main loop now runs inside the level-end hook's call.
AssertionResult a_completed_level(LiveProgram& program) {
    if (curl(program.port(), "/complete").status != 200) return AssertionFailure() << "/complete refused";
    if (!program_test::in_gameplay_at(program, 2)) return AssertionFailure() << "level 2 never came";
    if (!reaches([&] { return json_number(state_of(program), "", "saveable") == 1; })) {
        return AssertionFailure() << "level 2 never played";
    }
    return AssertionSuccess();
}

// Out of gameplay through the menu's EXIT TO MAIN MENU, back at the title's menu.
AssertionResult back_at_the_title(LiveProgram& program) {
    if (auto r = menu_open(program); !r) return r;
    if (auto r = menu_choose(program, 3); !r) return r;  // EXIT TO MAIN MENU, the fourth row
    if (!reaches([&] { return json_number(state_of(program), "ui", "main_menu") == 1; })) {
        return AssertionFailure() << "the title never came";
    }
    // The poster's one-time code runs in the title's first frames: the fault goes into the loop the
    // title then runs every frame, so let it settle first.
    const long long first = json_number(state_of(program), "", "frame");
    if (!reaches([&] { return json_number(state_of(program), "", "frame") >= first + 50; })) {
        return AssertionFailure() << "the title's frames stopped";
    }
    return AssertionSuccess();
}

// ILLEGAL at $577124, the call of the frame's logic after the main loop's first frame wait.
uint32_t illegal_in_the_main_loop(LiveProgram& program) {
    const int port = program.port();
    if (curl(port, "/pause").status != 200) return 0;
    const bool poked = program_test::poke_bytes(port, 0x577124, {0x4A, 0xFC});
    return curl(port, "/resume").status == 200 && poked ? 0x577124 : 0;
}

// ILLEGAL on the newest instruction the held game ran before it parked that is no jump, branch or
// return (those may run only on the way into the wait); the flow runs it every frame.
uint32_t illegal_on_the_frame_code(LiveProgram& program) {
    const int port = program.port();
    if (curl(port, "/pause").status != 200) return 0;
    const std::string trace = curl(port, "/trace").body;
    const std::regex entry("([0-9A-F]{6}) ([0-9A-F]{4})\n");
    uint32_t at = 0;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), entry); it != std::sregex_iterator(); ++it) {
        const auto opcode = std::stoul((*it)[2].str(), nullptr, 16);
        const bool jumps = (opcode & 0xF000) == 0x6000 || (opcode & 0xFF80) == 0x4E80 || opcode == 0x4E75;
        if (!jumps) at = static_cast<uint32_t>(std::stoul((*it)[1].str(), nullptr, 16));
    }
    const bool poked = at != 0 && program_test::poke_bytes(port, at, {0x4A, 0xFC});
    return curl(port, "/resume").status == 200 && poked ? at : 0;
}

class DeadGame : public ::testing::TestWithParam<FaultCase> {};

// The fault is called a fault wherever it comes, with the faulting instruction's own address: never
// a flow that returned, a wild jump or a damaged Disk.1; the end is a failure with no "stopped".
TEST_P(DeadGame, SaysWhereTheGuestFaulted) {
    const FaultCase& c = GetParam();
    LiveOptions options;
    options.env["TOLVERCAST_NO_PACE"] = "0";
    LiveProgram program(kProgram, c.args, 0, nullptr, options);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    ASSERT_TRUE(c.before(program)) << program.log();
    const uint32_t at = c.plant(program);
    ASSERT_NE(at, 0u) << program.log();
    const bool ended = program.ends_within(std::chrono::seconds(30));
    if (!ended) program.stop();
    const ProgramOutcome o = program.wait_end();
    char address[16];
    std::snprintf(address, sizeof address, "$%06X", at);
    EXPECT_TRUE(ended) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_EQ(count_of(o.log, std::string("\nerror: game: ") + c.line + address + "\n"), 1u) << o.log;
    EXPECT_EQ(count_of(o.log, "info: app: stopped"), 0u) << o.log;
    EXPECT_EQ(count_of(o.log, "with nothing to hand off to"), 0u) << o.log;
    EXPECT_EQ(count_of(o.log, "a wild RTS or jump"), 0u) << o.log;
    EXPECT_EQ(count_of(o.log, "Disk.1"), 0u) << o.log;
    EXPECT_EQ(count_of(o.log, "frame watchdog"), 0u) << o.log;
}

INSTANTIATE_TEST_SUITE_P(Faults, DeadGame,
                         ::testing::Values(FaultCase{"IllegalAtLevelOne", at_level(1), nothing_before,
                                                     illegal_in_the_main_loop, "gameplay stopped on a guest fault at "},
                                           FaultCase{"IllegalAfterACompletedLevel", at_level(1), a_completed_level,
                                                     illegal_in_the_main_loop, "gameplay stopped on a guest fault at "},
                                           FaultCase{"IllegalInTheTitleAfterGameplay", at_level(1), back_at_the_title,
                                                     illegal_on_the_frame_code,
                                                     "the title stopped on a guest fault at "}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
