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
#include <cstdlib>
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

using program_test::at_level;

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

// A save asked for during a level's transition is refused with the reason, and no file is written: asked while
// the level's end waits for the game, then in the LEVEL COMPLETE card. The game is held throughout, so that the
// card (two seconds) cannot end before the save is asked on a busy machine.
AssertionResult save_in_a_transition(LiveProgram& program) {
    const int port = program.port();
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    if (auto r = replied(curl(port, "/save"), 409, "Can't save here (level transition)\n"); !r) return r;
    bool in_the_card = false;
    for (int frame = 0; frame < 20 && !in_the_card; ++frame) {
        if (!step(program, 1)) return AssertionFailure() << "no step";
        in_the_card = state_of(program).find("\"saveable\":0,") != std::string::npos;
    }
    if (!in_the_card) return AssertionFailure() << "the transition never showed: " << state_of(program);
    if (auto r = replied(curl(port, "/save"), 409, "Can't save here (level transition)\n"); !r) return r;
    if (auto r = resumed(program); !r) return r;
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

constexpr uint32_t kFlowFlags = 0x57FEBE;  // the game's flag byte: bit 5 the level is complete, bit 7 the game over

// The byte of guest memory the savestate file holds at the address; -1 without a whole file.
int saved_byte(LiveProgram& program, uint32_t address) {
    const std::string bytes = read_file(program.file(kSaveFile));
    if (bytes.size() != kSavestateFileSize) return -1;
    return static_cast<uint8_t>(bytes[kSavestateMemoryOffset + address]);
}

AssertionResult refused_with(const Reply& reply, const std::string& reason) {
    if (reply.status == 409 && reply.body.rfind(reason, 0) == 0) return AssertionSuccess();
    return AssertionFailure() << "wanted 409 " << reason << "... got " << reply.status << " " << reply.body;
}

AssertionResult no_profile(LiveProgram& program) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string profile = read_file(program.file("profile.json"));
    if (profile.find("\"completed\": [1") == std::string::npos) return AssertionSuccess();
    return AssertionFailure() << "profile.json: " << profile;
}

std::string toast_text(LiveProgram& program) {
    std::smatch found;
    const std::string state = state_of(program);
    return std::regex_search(state, found, std::regex("\"toast_text\":\"([^\"]*)\"")) ? found[1].str() : "?";
}

// The game thread stopped at a breakpoint on the address (the game's frame code after its frame wait).
AssertionResult stopped_at(LiveProgram& program, const char* address) {
    if (curl(program.port(), std::string("/break?at=") + address).status != 200) return AssertionFailure() << "/break";
    if (program.wait_for(std::string("breakpoint $") + address + " reached")) return AssertionSuccess();
    return AssertionFailure() << "the breakpoint was never reached";
}

// In a hold a level's end, then a game over: one frame of the game takes one of them, so the game over is
// refused and the level's end lands (the profile lists it).
AssertionResult complete_then_game_over_in_a_hold(LiveProgram& program) {
    const int port = program.port();
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    if (auto r = refused_with(curl(port, "/gameover"), "a level's end is pending"); !r) return r;
    if (auto r = resumed(program); !r) return r;
    return profile_lists(program, "1");
}

// Between frames the same (the second is refused whether the game took the first yet or not), and the keys L
// then O the same: one frame of the game never sees both bits.
AssertionResult complete_then_game_over_between_frames(LiveProgram& program) {
    const int port = program.port();
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    const Reply over = curl(port, "/gameover");
    if (over.status != 409) return AssertionFailure() << "/gameover: " << over.status << " " << over.body;
    return profile_lists(program, "1");
}

// In the GAME OVER card the game reads no level's end: /complete is refused with the reason, nothing lands.
AssertionResult complete_in_the_game_over_card(LiveProgram& program) {
    const int port = program.port();
    if (auto r = replied(curl(port, "/gameover"), 200, "death triggered\n"); !r) return r;
    if (!reaches([&] { return state_of(program).find("\"saveable\":0,") != std::string::npos; })) {
        return AssertionFailure() << "the card never came";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (auto r = replied(curl(port, "/complete"), 409, "Can't complete the level here (level transition)\n"); !r) {
        return r;
    }
    return no_profile(program);
}

// A level's end, then EXIT TO MAIN MENU, held: the exit waits for the frame that takes the level's end.
AssertionResult complete_then_exit(LiveProgram& program) {
    const int port = program.port();
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    if (auto r = menu_open(program); !r) return r;
    if (auto r = menu_choose(program, 3); !r) return r;  // EXIT TO MAIN MENU
    if (auto r = resumed(program); !r) return r;
    if (auto r = profile_lists(program, "1"); !r) return r;
    if (!reaches([&] { return json_number(state_of(program), "ui", "main_menu") == 1; })) {
        return AssertionFailure() << "the title never came";
    }
    return AssertionSuccess();
}

// The menu open, a load, then a level's end or a game over, then EXIT TO MAIN MENU: the load is served with the
// menu open and restarts the game's thread; the level's end is given to the game and the exit waits until the
// game has really taken it (the restarted thread's first turn only ends its frame wait), then goes to the title.
AssertionResult load_end_exit_with_the_menu_open(LiveProgram& program, const char* ask, const char* answer,
                                                 const char* taken) {
    const int port = program.port();
    if (first_save(program) < 0) return AssertionFailure() << "no first save";
    if (auto r = menu_open(program); !r) return r;
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = replied(curl(port, ask), 200, answer); !r) return r;
    if (auto r = menu_choose(program, 3); !r) return r;  // EXIT TO MAIN MENU
    if (auto r = resumed(program); !r) return r;
    if (auto r = in_order(program, kLoaded, taken); !r) return r;
    if (auto r = in_order(program, taken, "[pc] exit-to-menu: flow restart at $003330 (poster)"); !r) return r;
    if (!reaches([&] { return json_number(state_of(program), "ui", "main_menu") == 1; })) {
        return AssertionFailure() << "the title never came";
    }
    return AssertionSuccess();
}

AssertionResult load_complete_exit_with_the_menu_open(LiveProgram& program) {
    if (auto r =
            load_end_exit_with_the_menu_open(program, "/complete", "level complete triggered\n", "(-> banner+load)");
        !r)
        return r;
    return profile_lists(program, "1");
}

AssertionResult load_game_over_exit_with_the_menu_open(LiveProgram& program) {
    if (auto r = load_end_exit_with_the_menu_open(program, "/gameover", "death triggered\n", "(-> game-over menu)"); !r)
        return r;
    return no_profile(program);
}

// /complete, /load, /menu, /resume: the load waits for the level's end, which waits for a frame, which the
// open menu stops; the channel goes on meanwhile: /state is read and the menu closed, then both land.
AssertionResult the_four_ask_wedge(LiveProgram& program) {
    const int port = program.port();
    if (first_save(program) < 0) return AssertionFailure() << "no first save";
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (curl(port, "/menu").status != 200) return AssertionFailure() << "/menu refused";
    if (auto r = resumed(program); !r) return r;
    // Timed by curl from its connect to the reply's end: starting curl on a busy machine is no part of it.
    for (int i = 0; i < 10; ++i) {
        const Reply state = curl(port, "/state", "-o /dev/null -w '%{time_total}\\n%{http_code}'");
        if (state.status != 200) return AssertionFailure() << "/state: " << state.status;
        char* end = nullptr;
        const double took = std::strtod(state.body.c_str(), &end);
        if (state.body.empty() || *end != '\0' || !(took >= 0 && took <= 1.0))
            return AssertionFailure() << "/state took \"" << state.body << "\" s";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (json_number(state_of(program), "ui", "pause_menu") != 1) return AssertionFailure() << "the menu is not open";
    if (curl(port, "/menu").status != 200) return AssertionFailure() << "/menu refused";
    if (!reaches([&] { return json_number(state_of(program), "ui", "pause_menu") == 0; })) {
        return AssertionFailure() << "the menu never closed";
    }
    if (auto r = profile_lists(program, "1"); !r) return r;
    return in_order(program, "[profile] level 1 completed", kLoaded);
}

// Stopped at a breakpoint inside the game's frame, a save is taken once the frame has ended at its wait.
AssertionResult save_at_a_breakpoint(LiveProgram& program) {
    const int port = program.port();
    if (auto r = stopped_at(program, "577124"); !r) return r;
    if (auto r = replied(curl(port, "/save"), 200, "save queued\n"); !r) return r;
    if (curl(port, "/break?clear=all").status != 200) return AssertionFailure() << "/break?clear=all";
    if (auto r = resumed(program); !r) return r;
    if (!program.wait_for(kSaved)) return AssertionFailure() << "the save was never written";
    if (saved_frame_count(program) < 0) return AssertionFailure() << "no whole savestate";
    return AssertionSuccess();
}

// No savestate and none asked: /load is refused, and no LOAD FAILED toast follows.
AssertionResult load_with_no_savestate(LiveProgram& program) {
    const int port = program.port();
    if (auto r = replied(curl(port, "/load"), 409, "Nothing to load (no savestate)\n"); !r) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (toast_text(program).find("LOAD FAILED") != std::string::npos)
        return AssertionFailure() << "a LOAD FAILED toast";
    return AssertionSuccess();
}

// A save, then a load, in one hold: the load reads the save asked before it, not the older file.
AssertionResult save_then_load_in_a_hold(LiveProgram& program) {
    const int port = program.port();
    const long long first = first_save(program);
    if (first < 0) return AssertionFailure() << "no first save";
    if (!held(program)) return AssertionFailure() << "no hold";
    const long long left_at = frame_count(port);
    if (auto r = replied(curl(port, "/save"), 200, "save queued\n"); !r) return r;
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = step(program, 1) ? AssertionSuccess() : AssertionFailure() << "no step"; !r) return r;
    if (!program.wait_for(kLoaded)) return AssertionFailure() << "the load never landed";
    const long long now = frame_count(port);
    if (now < left_at) return AssertionFailure() << "loaded frame " << now << ": the old save (" << first << ")";
    return resumed(program);
}

// Save, load, save in one hold: the first save keeps its place before the load, which reads it; the second
// is taken after the load and holds the loaded game.
AssertionResult save_load_save(LiveProgram& program) {
    const int port = program.port();
    const long long first = first_save(program);
    if (first < 0) return AssertionFailure() << "no first save";
    if (!held(program)) return AssertionFailure() << "no hold";
    const long long left_at = frame_count(port);
    if (auto r = replied(curl(port, "/save"), 200, "save queued\n"); !r) return r;
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = replied(curl(port, "/save"), 200, "save queued\n"); !r) return r;
    if (!step(program, 1)) return AssertionFailure() << "no step";
    if (!program.wait_for(kLoaded) || !program.wait_for_count(kSaved, 3)) return AssertionFailure() << "not served";
    const long long now = frame_count(port);
    if (now < left_at) return AssertionFailure() << "loaded frame " << now << ": the old save (" << first << ")";
    const long long in_file = saved_frame_count(program);
    if (in_file != left_at) return AssertionFailure() << "the file holds frame " << in_file << ", left at " << left_at;
    return resumed(program);
}

// Save, load, complete: the level's end would be copied over by the load, so it is refused.
AssertionResult save_load_complete(LiveProgram& program) {
    const int port = program.port();
    if (first_save(program) < 0) return AssertionFailure() << "no first save";
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/save"), 200, "save queued\n"); !r) return r;
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = refused_with(curl(port, "/complete"), "a load is pending"); !r) return r;
    if (auto r = resumed(program); !r) return r;
    if (!program.wait_for(kLoaded)) return AssertionFailure() << "the load never landed";
    return no_profile(program);
}

// Load, complete, save: the level's end is refused (the load would undo it) and the save waits for the load.
AssertionResult load_complete_save(LiveProgram& program) {
    const int port = program.port();
    const long long first = first_save(program);
    if (first < 0) return AssertionFailure() << "no first save";
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/load"), 200, "load queued\n"); !r) return r;
    if (auto r = refused_with(curl(port, "/complete"), "a load is pending"); !r) return r;
    if (auto r = replied(curl(port, "/save"), 200, "save queued\n"); !r) return r;
    if (auto r = resumed(program); !r) return r;
    if (!program.wait_for_count(kSaved, 2)) return AssertionFailure() << "the save was never written";
    const std::string log = program.log();
    if (log.find(kSaved, log.find(kLoaded)) == std::string::npos) return AssertionFailure() << "saved before the load";
    const long long in_file = saved_frame_count(program);
    if (in_file < first || in_file > first + 5) return AssertionFailure() << "the file holds frame " << in_file;
    return no_profile(program);
}

// The S key after /complete: refused with its toast, nothing written.
AssertionResult s_key_after_complete(LiveProgram& program) {
    const int port = program.port();
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    if (auto r = replied(curl(port, "/key?name=s"), 200, "{\"ok\":true,\"key\":\"s\"}\n"); !r) return r;
    if (toast_text(program) != "Can't save here (level transition)") {
        return AssertionFailure() << "toast: " << toast_text(program);
    }
    if (auto r = resumed(program); !r) return r;
    if (auto r = profile_lists(program, "1"); !r) return r;
    if (!read_file(program.file(kSaveFile)).empty()) return AssertionFailure() << "a savestate was written";
    return AssertionSuccess();
}

// The S key before /complete: the save is taken first and holds no level's end.
AssertionResult s_key_before_complete(LiveProgram& program) {
    const int port = program.port();
    if (!held(program)) return AssertionFailure() << "no hold";
    if (auto r = replied(curl(port, "/key?name=s"), 200, "{\"ok\":true,\"key\":\"s\"}\n"); !r) return r;
    if (auto r = replied(curl(port, "/complete"), 200, "level complete triggered\n"); !r) return r;
    if (auto r = resumed(program); !r) return r;
    if (auto r = profile_lists(program, "1"); !r) return r;
    if (!program.wait_for(kSaved)) return AssertionFailure() << "the save was never written";
    const int flags = saved_byte(program, kFlowFlags);
    if (flags < 0 || (flags & 0xA0) != 0) return AssertionFailure() << "the save's flag byte: " << flags;
    return AssertionSuccess();
}

// A save asked with the menu open, then RETRY: the save is taken before the restart, of the game as it stood.
AssertionResult save_then_retry_with_the_menu_open(LiveProgram& program) {
    const int port = program.port();
    if (!held(program)) return AssertionFailure() << "no hold";
    const long long left_at = frame_count(port);
    if (auto r = menu_open(program); !r) return r;
    if (auto r = replied(curl(port, "/save"), 200, "save queued\n"); !r) return r;
    if (auto r = menu_choose(program, 2); !r) return r;  // RETRY
    if (auto r = resumed(program); !r) return r;
    if (!program.wait_for("[game] restarting game thread into gameplay $577000"))
        return AssertionFailure() << "no retry";
    if (!program.wait_for(kSaved)) return AssertionFailure() << "the save was never written";
    const long long in_file = saved_frame_count(program);
    if (in_file != left_at) return AssertionFailure() << "the file holds frame " << in_file << ", left at " << left_at;
    return AssertionSuccess();
}

// A save, then /complete, between frames: the level's end waits for the save, which does not hold it.
AssertionResult save_then_complete_between_frames(LiveProgram& program) {
    const int port = program.port();
    if (auto r = replied(curl(port, "/save"), 200, "save queued\n"); !r) return r;
    const Reply complete = curl(port, "/complete");
    if (auto r = replied(complete, 200, "level complete triggered\n"); !r) return r;
    if (auto r = profile_lists(program, "1"); !r) return r;
    if (!program.wait_for(kSaved)) return AssertionFailure() << "the save was never written";
    const int flags = saved_byte(program, kFlowFlags);
    if (flags < 0 || (flags & 0xA0) != 0) return AssertionFailure() << "the save's flag byte: " << flags;
    return AssertionSuccess();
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
                      OrderCase{"SaveThenPokeInAHold", false, save_then_poke_in_a_hold},
                      OrderCase{"CompleteThenGameOverInAHold", false, complete_then_game_over_in_a_hold},
                      OrderCase{"CompleteThenGameOverBetweenFrames", false, complete_then_game_over_between_frames},
                      OrderCase{"CompleteInTheGameOverCard", false, complete_in_the_game_over_card},
                      OrderCase{"CompleteThenExitInAHold", false, complete_then_exit},
                      OrderCase{"TheFourAskWedge", false, the_four_ask_wedge},
                      OrderCase{"LoadCompleteExitWithTheMenuOpen", true, load_complete_exit_with_the_menu_open},
                      OrderCase{"LoadGameOverExitWithTheMenuOpen", true, load_game_over_exit_with_the_menu_open},
                      OrderCase{"SaveAtABreakpoint", false, save_at_a_breakpoint},
                      OrderCase{"LoadWithNoSavestate", false, load_with_no_savestate},
                      OrderCase{"SaveThenLoadInAHold", false, save_then_load_in_a_hold},
                      OrderCase{"SaveLoadSaveInAHold", false, save_load_save},
                      OrderCase{"SaveLoadCompleteInAHold", false, save_load_complete},
                      OrderCase{"LoadCompleteSaveInAHold", false, load_complete_save},
                      OrderCase{"SKeyAfterComplete", false, s_key_after_complete},
                      OrderCase{"SKeyBeforeComplete", false, s_key_before_complete},
                      OrderCase{"SaveThenRetryWithTheMenuOpen", false, save_then_retry_with_the_menu_open},
                      OrderCase{"SaveThenCompleteBetweenFrames", false, save_then_complete_between_frames}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(SaveAnswer, OutsideGameplayIsRefusedWithTheReason) {
    LiveProgram program(kProgram, at_the_title(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(reaches([&] { return json_number(state_of(program), "ui", "main_menu") == 1; })) << program.log();
    EXPECT_TRUE(replied(curl(port, "/save"), 409, "Can only save during gameplay\n"));
}

// At the title a level's end and a game over are refused with the reason, like a save.
TEST(SaveAnswer, CompleteAndGameOverAtTheTitleAreRefusedWithTheReason) {
    LiveProgram program(kProgram, at_the_title(), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(reaches([&] { return json_number(state_of(program), "ui", "main_menu") == 1; })) << program.log();
    EXPECT_TRUE(replied(curl(port, "/complete"), 409, "Can only complete a level during gameplay\n"));
    EXPECT_TRUE(replied(curl(port, "/gameover"), 409, "Can only lose the game during gameplay\n"));
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(count_of(o.log, "dropped"), 0u) << o.log;
}

// A save accepted in a hold is served at the next frame step's start, which the end's request stops: the end
// itself takes it, and the drain writes it.
TEST(SaveAnswer, AcceptedBeforeSigtermIsWrittenByTheEnd) {
    LiveProgram program(kProgram, at_level(1), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    ASSERT_TRUE(held(program));
    const long long held_at = frame_count(port);
    ASSERT_TRUE(replied(curl(port, "/save"), 200, "save queued\n"));
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(saved_frame_count(program), held_at) << o.log;
    EXPECT_EQ(count_of(o.log, "dropped"), 0u) << o.log;
}

// A level's end answered 200 in a hold that an end then stops before the game's next frame: the end says so.
TEST(SaveAnswer, ACompleteTheEndStopsIsNamedAtTheEnd) {
    LiveProgram program(kProgram, at_level(1), 0);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    ASSERT_TRUE(held(program));
    ASSERT_TRUE(replied(curl(port, "/complete"), 200, "level complete triggered\n"));
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(count_of(o.log,
                       "\nerror: game: the game ended before it did what was asked of it, dropped: the level's "
                       "end\n"),
              1u)
        << o.log;
    EXPECT_EQ(read_file(program.file("profile.json")).find("\"completed\": [1"), std::string::npos);
}

// ---- Deaths -------------------------------------------------------------------------------------

// A save asked inside the frame that then faults: the game dies before the save is served, so it is never
// taken (the good save stays byte for byte) and the end names it.
TEST(Deaths, SaveAskedThenTheDeath) {
    LiveOptions options;
    options.env["TOLVERCAST_NO_PACE"] = "0";
    LiveProgram program(kProgram, at_level(1), 0, nullptr, options);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    ASSERT_GE(first_save(program), 0) << program.log();
    const std::string good = read_file(program.file(kSaveFile));
    ASSERT_EQ(good.size(), kSavestateFileSize);
    // ILLEGAL at $577124, planted in a hold; then stopped on it inside the next frame.
    ASSERT_TRUE(held(program));
    ASSERT_TRUE(program_test::poke_bytes(port, 0x577124, {0x4A, 0xFC}));
    ASSERT_EQ(curl(port, "/break?at=577124").status, 200);
    ASSERT_TRUE(resumed(program));
    ASSERT_TRUE(program.wait_for("breakpoint $577124 reached")) << program.log();
    ASSERT_TRUE(replied(curl(port, "/save"), 200, "save queued\n"));
    ASSERT_EQ(curl(port, "/break?clear=all").status, 200);
    ASSERT_TRUE(resumed(program));
    const bool ended = program.ends_within(std::chrono::seconds(30));
    if (!ended) program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(ended) << o.log;
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_EQ(count_of(o.log, "\nerror: game: gameplay stopped on a guest fault at $577124\n"), 1u) << o.log;
    EXPECT_EQ(count_of(o.log,
                       "\nerror: game: the game died before it did what was asked of it, dropped: the "
                       "quick-save\n"),
              1u)
        << o.log;
    EXPECT_EQ(count_of(o.log, kSaved), 1u) << "only the good save was written\n" << o.log;
    EXPECT_TRUE(read_file(program.file(kSaveFile)) == good) << "the good save was replaced";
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
