// Player files written while the built program plays the synthetic disks, driven over the control channel: a slow
// disk delays the file and never the frames, and a quit waits for the file; two copies in one folder lose none of
// each other's settings or levels, nor a player's hand edit; the sweep, the write-back cap, a damaged settings
// file, a profile that is not JSON and a profile longer than the reader takes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "testing/child_process.h"

namespace {

using program_test::guest_byte;

namespace fs = std::filesystem;
using program_test::curl;
using program_test::in_gameplay_at;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::reaches;
using program_test::state_of;
using test_support::read_text;
using test_support::write_text;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;
constexpr std::size_t kMiB = 1048576;

const std::vector<std::string>& disks() {
    static const std::vector<std::string> paths = [] {
        const auto& all = program_test::synthetic_disk_set();
        return std::vector<std::string>{all[0], all[1], all[2]};
    }();
    return paths;
}

std::vector<std::string> at_level(int level) {
    std::vector<std::string> args{"--level", std::to_string(level)};
    args.insert(args.end(), disks().begin(), disks().end());
    return args;
}

std::string text_or_none(const std::string& path) { return fs::exists(path) ? read_text(path) : "(none)"; }

// Opens the pause menu, goes to OPTIONS, selects the row (a value row writes its setting back) and closes it.
void change_option(const LiveProgram& program, int row) {
    const int port = program.port();
    ASSERT_EQ(curl(port, "/menu").status, 200);
    ASSERT_TRUE(reaches([&] { return curl(port, "/menu?show=1").body.rfind("{\"menu\":1,", 0) == 0; }));
    std::vector<std::string> steps{"down", "select"};
    for (int i = 0; i < row; ++i) steps.push_back("down");
    steps.push_back("select");
    for (const std::string& step : steps) ASSERT_EQ(curl(port, "/menu?nav=" + step).status, 200) << step;
    ASSERT_EQ(curl(port, "/menu").status, 200);
    ASSERT_TRUE(reaches([&] { return curl(port, "/menu?show=1").body.rfind("{\"menu\":0,", 0) == 0; }));
}

// Completes the level the program plays and waits until the next one runs.
void complete_level(LiveProgram& program, int level) {
    ASSERT_TRUE(in_gameplay_at(program, level)) << state_of(program);
    ASSERT_EQ(curl(program.port(), "/complete").body, "level complete triggered\n");
    ASSERT_TRUE(in_gameplay_at(program, level + 1)) << program.log().substr(0, 4000);
}

std::string completed_line(int level) { return "[profile] level " + std::to_string(level) + " completed"; }

// With every fsync 3 s late the completion's write takes two of them; the frames go on meanwhile (the next level
// loads and runs, no watchdog), the profile holds the level once the write ends, and a quit right after another
// completion waits for its write. The longest frame interval over the completion is printed: the figure asked for.
TEST(PlayerFileWrites, ASlowDiskDelaysTheProfileNeverTheFrames) {
    LiveOptions options;
    std::string profile;
    options.env = {{"LD_PRELOAD", SLOW_FSYNC_LIBRARY},
                   {"SLOW_FSYNC_MS", "3000"},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"TOLVERCAST_NO_PACE", "0"}};
    LiveProgram program(
        kProgram, at_level(1), 0, [&](const std::string& folder) { profile = folder + "/profile.json"; }, options);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(in_gameplay_at(program, 1)) << program.log();
    ASSERT_EQ(curl(program.port(), "/pacing?reset=1").status, 200);
    const auto asked = std::chrono::steady_clock::now();
    complete_level(program, 1);
    // The next level plays while the file is still being written.
    const long long frame_at_next = program_test::json_number(state_of(program), "", "frame");
    bool advanced_while_writing = false;
    ASSERT_TRUE(reaches([&] {
        advanced_while_writing =
            advanced_while_writing ||
            (!fs::exists(profile) && program_test::json_number(state_of(program), "", "frame") >= frame_at_next + 25);
        return advanced_while_writing || fs::exists(profile);
    }));
    EXPECT_TRUE(advanced_while_writing) << "25 frames ran before the slow write ended";
    ASSERT_TRUE(program.wait_for(completed_line(1), std::chrono::seconds(90))) << program.log();
    const double written_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(read_text(profile), "{\n  \"completed\": [1]\n}\n");
    const std::string pacing = curl(program.port(), "/pacing").body;
    const long long longest = program_test::json_number(pacing, "", "longest_ns");
    std::printf(
        "fsync 3 s: the profile was written %.2f s after the completion; longest frame interval over it "
        "%.1f ms (%lld frames measured)\n",
        written_after, static_cast<double>(longest) / 1e6, program_test::json_number(pacing, "", "frames"));
    EXPECT_GT(longest, 0);
    EXPECT_LT(longest, 2000000000LL) << "within the watchdog's 2 s";

    // A quit right after a completion still writes it.
    complete_level(program, 2);
    program.stop();
    const auto outcome = program.wait_end();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
    EXPECT_EQ(outcome.log.find("frame watchdog"), std::string::npos) << outcome.log.substr(0, 4000);
    EXPECT_EQ(read_text(profile), "{\n  \"completed\": [1, 2]\n}\n");
    EXPECT_NE(outcome.log.find(completed_line(2)), std::string::npos);

    // The menu's QUIT TO DESKTOP right after a completion waits for its write too.
    LiveProgram again(
        kProgram, at_level(3), 0,
        [&](const std::string& folder) { write_text(folder + "/profile.json", read_text(profile)); }, options);
    ASSERT_TRUE(again.wait_for("control channel on")) << again.log();
    complete_level(again, 3);
    ASSERT_EQ(curl(again.port(), "/menu").status, 200);
    ASSERT_TRUE(reaches([&] { return curl(again.port(), "/menu?show=1").body.rfind("{\"menu\":1,", 0) == 0; }));
    for (const char* step : {"up", "select"})
        ASSERT_EQ(curl(again.port(), std::string("/menu?nav=") + step).status, 200);
    const auto quit = again.wait_end();
    EXPECT_TRUE(quit.exited && quit.status == 0) << quit.status << quit.log.substr(0, 4000);
    EXPECT_NE(quit.log.find("deferred menu action 4"), std::string::npos);
    EXPECT_EQ(read_text(again.file("profile.json")), "{\n  \"completed\": [1, 2, 3]\n}\n");
}

// A quick-save copies the machine between two frames and leaves the 8 MiB file to the writer thread. With every
// fsync 1 s and 3 s late the frames keep their pace while it is written: the longest frame interval over a save
// stays under 100 ms and is printed. Up to three saves are timed, since a loaded machine may stall a frame by itself
// (and the first save of a run touches its buffer's pages for the first time), while a save written on the frame
// stalls every one by two fsyncs. A quick-load while the write is still under way loads the
// state just saved, the written file loads too, and a save that cannot be written says so at error with a toast.
TEST(PlayerFileWrites, AQuickSaveOnASlowDiskKeepsTheFramesGoing) {
    constexpr const char* kSaved = "[pc] savestate -> logs/savestate.bin (gameplay_active=1 overlay=0)";
    constexpr const char* kLoaded = "[pc] loadstate <- logs/savestate.bin (gameplay_active=1 overlay=0 at_resume=1)";
    constexpr long long kBoundNs = 100000000;
    for (const int fsync_ms : {1000, 3000}) {
        SCOPED_TRACE(fsync_ms);
        LiveOptions options;
        options.env = {{"LD_PRELOAD", SLOW_FSYNC_LIBRARY},
                       {"SLOW_FSYNC_MS", std::to_string(fsync_ms)},
                       {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                       {"TOLVERCAST_NO_PACE", "0"}};
        LiveProgram program(kProgram, at_level(1), 0, nullptr, options);
        const int port = program.port();
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
        ASSERT_TRUE(in_gameplay_at(program, 1)) << program.log();

        size_t saves = 0;
        long long best = -1;
        std::string figures;
        for (int attempt = 0; attempt < 3 && (best < 0 || best >= kBoundNs); ++attempt) {
            ASSERT_TRUE(reaches([&] { return program_test::json_number(state_of(program), "", "saveable") == 1; }));
            ASSERT_EQ(curl(port, "/pacing?reset=1").status, 200);
            ASSERT_EQ(curl(port, "/save").body, "save queued\n");
            ASSERT_TRUE(program.wait_for_count(kSaved, ++saves, std::chrono::seconds(90))) << program.log();
            const std::string pacing = curl(port, "/pacing").body;
            const long long longest = program_test::json_number(pacing, "", "longest_ns");
            const long long frames = program_test::json_number(pacing, "", "frames");
            figures += " " + std::to_string(static_cast<double>(longest) / 1e6).substr(0, 6) + " ms (" +
                       std::to_string(frames) + " frames)";
            // Two fsyncs on the frame would stall it for at least twice their delay.
            EXPECT_LT(longest, 1000000000LL) << pacing;
            EXPECT_GE(frames, fsync_ms / 20 / 2) << "the frames went on while the file was written\n" << pacing;
            if (longest > 0 && (best < 0 || longest < best)) best = longest;
        }
        std::printf("quick-save with fsync %d ms: longest frame interval over each save:%s\n", fsync_ms,
                    figures.c_str());
        EXPECT_GT(best, 0);
        EXPECT_LT(best, kBoundNs) << figures;
        if (fsync_ms < 3000) continue;

        // Held, so that the save, a change after it and the load land in known frames, well before the write ends.
        ASSERT_TRUE(program_test::hold(program)) << program.log();
        ASSERT_EQ(curl(port, "/poke?addr=7FFF10&val=5A").status, 200);
        ASSERT_EQ(curl(port, "/save").body, "save queued\n");
        ASSERT_TRUE(program_test::step(program, 1)) << program.log();
        ASSERT_EQ(curl(port, "/poke?addr=7FFF10&val=A5").status, 200);
        ASSERT_EQ(curl(port, "/load").body, "load queued\n");
        ASSERT_TRUE(program_test::step(program, 1)) << program.log();
        ASSERT_TRUE(program.wait_for(kLoaded)) << program.log();
        EXPECT_EQ(program_test::count_of(program.log(), kSaved), saves) << "the load came before the write ended";
        EXPECT_EQ(guest_byte(port, "7FFF10"), "5A") << "the state just saved was loaded";
        ASSERT_EQ(curl(port, "/resume").status, 200);
        ASSERT_TRUE(program.wait_for_count(kSaved, ++saves, std::chrono::seconds(90))) << program.log();

        // Written: the file loads.
        ASSERT_EQ(curl(port, "/poke?addr=7FFF10&val=A5").status, 200);
        ASSERT_EQ(curl(port, "/load").body, "load queued\n");
        ASSERT_TRUE(program.wait_for_count(kLoaded, 2)) << program.log();
        EXPECT_EQ(guest_byte(port, "7FFF10"), "5A") << "the file holds the state saved";

        // A folder where the file goes: the write fails, the log says so at error and a warning toast shows it.
        fs::remove(program.file("logs/savestate.bin"));
        fs::create_directory(program.file("logs/savestate.bin"));
        ASSERT_TRUE(reaches([&] { return program_test::json_number(state_of(program), "", "saveable") == 1; }));
        ASSERT_EQ(curl(port, "/save").body, "save queued\n");
        EXPECT_TRUE(
            program.wait_for("error: game: [pc] savestate: cannot write logs/savestate.bin: a folder stands there"))
            << program.log();
        EXPECT_EQ(curl(port, "/pause").status, 200);
        EXPECT_EQ(program_test::json_number(state_of(program), "ui", "toast"), 1);
        program.stop();
        const auto outcome = program.wait_end();
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.status << outcome.log.substr(0, 4000);
        EXPECT_EQ(outcome.log.find("frame watchdog"), std::string::npos);
    }
}

// Two copies in one folder, one settings file and one profile: menu changes and completions interleaved, a settings
// file the player makes after both started, and a hand edit while both play. Each step waits until the file shows
// it; at the end every change and every level is there. The table of steps and files is printed.
TEST(PlayerFileWrites, TwoCopiesInOneFolderLoseNothing) {
    test_support::TempDir shared;
    const std::string settings = shared.file("tolvercast.json");
    const std::string profile = shared.file("profile.json");
    LiveOptions options;
    options.env = {{"TOLVERCAST_CONFIG", settings}, {"TOLVERCAST_PROFILE", profile}};
    LiveProgram a(kProgram, at_level(5), 0, nullptr, options);
    LiveProgram b(kProgram, at_level(2), 0, nullptr, options);
    ASSERT_TRUE(a.wait_for("control channel on")) << a.log();
    ASSERT_TRUE(b.wait_for("control channel on")) << b.log();
    ASSERT_TRUE(in_gameplay_at(a, 5));
    ASSERT_TRUE(in_gameplay_at(b, 2));

    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> settings_hold;  // texts the settings file holds afterwards
        const char* profile_holds;
    };
    const std::vector<Step> steps = {
        {"player makes the settings file",
         [&] { write_text(settings, "{\n  \"note\": \"made by hand\"\n}\n"); },
         {"\"note\": \"made by hand\""},
         ""},
        {"A: GAME SPEED",
         [&] { change_option(a, 1); },
         {"\"note\": \"made by hand\"", "\"game_speed\": \"turbo\""},
         ""},
        {"A: completes 5", [&] { complete_level(a, 5); }, {}, "[5]"},
        {"B: MATCH DISPLAY",
         [&] { change_option(b, 2); },
         {"\"note\": \"made by hand\"", "\"game_speed\": \"turbo\"", "\"pace_to_display\": \"always\""},
         "[5]"},
        {"B: completes 2", [&] { complete_level(b, 2); }, {}, "[2, 5]"},
        {"player adds a key by hand",
         [&] {
             std::string text = read_text(settings);
             text.insert(text.rfind('}'), "  ,\"hand\": 1\n");
             write_text(settings, text);
         },
         {"\"hand\": 1"},
         "[2, 5]"},
        {"B: JUMP PHYSICS", [&] { change_option(b, 3); }, {"\"hand\": 1", "\"platformer_physics\": true"}, "[2, 5]"},
        {"A: FREE CAM",
         [&] { change_option(a, 4); },
         {"\"note\": \"made by hand\"", "\"game_speed\": \"turbo\"", "\"pace_to_display\": \"always\"", "\"hand\": 1",
          "\"platformer_physics\": true", "\"freecam_pause\": true"},
         "[2, 5]"},
        {"B: completes 3", [&] { complete_level(b, 3); }, {}, "[2, 3, 5]"},
        {"A: completes 6", [&] { complete_level(a, 6); }, {}, "[2, 3, 5, 6]"},
    };
    std::printf("| step | settings file after | profile after |\n|---|---|---|\n");
    const auto one_line = [](std::string text) {
        for (char& c : text)
            if (c == '\n') c = ' ';
        return text;
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(reaches([&] {
            const std::string now = text_or_none(settings);
            for (const std::string& part : step.settings_hold)
                if (now.find(part) == std::string::npos) return false;
            return text_or_none(profile).find(step.profile_holds) != std::string::npos;
        })) << text_or_none(settings)
            << "\n"
            << text_or_none(profile);
        std::printf("| %s | `%s` | `%s` |\n", step.what, one_line(text_or_none(settings)).c_str(),
                    one_line(text_or_none(profile)).c_str());
    }
    a.stop();
    b.stop();
    for (LiveProgram* copy : {&a, &b}) {
        const auto outcome = copy->wait_end();
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.log.substr(0, 4000);
        EXPECT_EQ(outcome.log.find("cannot write"), std::string::npos) << outcome.log.substr(0, 4000);
    }
    // Every change any step made is still there at the end.
    const std::string end = read_text(settings);
    for (const Step& step : steps)
        for (const std::string& part : step.settings_hold)
            EXPECT_NE(end.find(part), std::string::npos) << part << "\n" << end;
    EXPECT_EQ(read_text(profile), "{\n  \"completed\": [2, 3, 5, 6]\n}\n");
    std::printf("at the end:\nsettings:\n%sprofile:\n%s", end.c_str(), read_text(profile).c_str());
}

// Files a player may leave where the program writes: each row starts the program on them, makes one write-back and
// stops it, then checks what the file and the folder hold and what the log said.
TEST(PlayerFileWrites, FilesThePlayerLeftAreKeptAndTheLogSaysWhy) {
    const std::string near_cap =
        "{\n  \"pad\": \"" + std::string(kMiB - 30, 'x') + "\"\n}\n";  // a change would take it over 1 MiB
    std::string long_profile = "{\n  \"completed\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10],\n  \"notes\": \"";
    long_profile += std::string(5000 - long_profile.size() - 4, 'n') + "\"\n}\n";
    const std::string not_json = "\"completed\": [1, 2] -- my own notes\n";
    const std::string damaged = "{\n  \"widescreen_mode\": \"16:9\",\n  \"bind_left\": \"Le";  // cut off

    struct Row {
        const char* what;
        int level;
        std::vector<std::pair<std::string, std::string>> files;  // name, text, made before the start
        std::function<void(LiveProgram&)> act;
        std::vector<std::string> log_has;
        std::vector<std::pair<std::string, std::string>> afterwards;  // name, text ("" for gone)
        bool toast;
    };
    const std::vector<Row> rows = {
        {"the sweep takes only its own temporaries",
         3,
         {{"notes.partial-12-3", "my notes\n"},
          {"profile.json.partial-1-1", "mine\n"},
          {".profile.json.kestov-partial-999999-1", "left by a killed writer\n"}},
         [](LiveProgram& p) { complete_level(p, 3); },
         {completed_line(3)},
         {{"notes.partial-12-3", "my notes\n"},
          {"profile.json.partial-1-1", "mine\n"},
          {".profile.json.kestov-partial-999999-1", ""},
          {"profile.json", "{\n  \"completed\": [3]\n}\n"}},
         false},
        {"a settings change that would pass the read cap",
         3,
         {{"tolvercast.json", near_cap}},
         [](LiveProgram& p) { change_option(p, 1); },
         {"error: config: cannot write ", "left alone, the new content would be larger than 1048576 bytes"},
         {{"tolvercast.json", near_cap}},
         true},
        {"a settings file over the cap at the start",
         3,
         {{"tolvercast.json", near_cap + std::string(40, ' ')}},
         [](LiveProgram& p) { change_option(p, 1); },
         {"warning: config: ", "tolvercast.json not loaded (larger than 1048576 bytes); its settings are not used",
          "left alone, it was not loaded (larger than 1048576 bytes)"},
         {{"tolvercast.json", near_cap + std::string(40, ' ')}},
         true},
        {"a damaged settings file",
         3,
         {{"tolvercast.json", damaged}},
         [](LiveProgram& p) { change_option(p, 1); },
         {"tolvercast.json is damaged (it ends inside a quoted value): none of its settings are used",
          "error: config: cannot write ", "left alone, it ends inside a quoted value"},
         {{"tolvercast.json", damaged}},
         true},
        {"a profile that is not JSON",
         3,
         {{"profile.json", not_json}},
         [](LiveProgram& p) { complete_level(p, 3); },
         {"profile.json not loaded (it is not a JSON object)", "[profile] cannot write ",
          "left alone, it was not loaded (it is not a JSON object)"},
         {{"profile.json", not_json}},
         true},
        {"a profile longer than the reader takes",
         11,
         {{"profile.json", long_profile}},
         [](LiveProgram& p) { complete_level(p, 11); },
         {"profile.json not loaded (larger than 4095 bytes)", "[profile] level 11 completed (highest 11)",
          "left alone, it was not loaded (larger than 4095 bytes)"},
         {{"profile.json", long_profile}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string folder;
        // Paced, so that the toast is still up when asked for.
        LiveOptions options;
        options.env = {{"TOLVERCAST_NO_PACE", "0"}};
        LiveProgram program(
            kProgram, at_level(row.level), 0,
            [&](const std::string& f) {
                folder = f;
                for (const auto& [name, text] : row.files) write_text(f + "/" + name, text);
            },
            options);
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log().substr(0, 4000);
        row.act(program);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        for (const std::string& text : row.log_has)
            EXPECT_TRUE(program.wait_for(text)) << text << "\n" << program.log().substr(0, 4000);
        if (row.toast) {
            EXPECT_EQ(curl(program.port(), "/pause").status, 200);
            EXPECT_EQ(program_test::json_number(state_of(program), "ui", "toast"), 1);
        }
        program.stop();
        const auto outcome = program.wait_end();
        EXPECT_TRUE(outcome.exited && outcome.status == 0);
        for (const auto& [name, text] : row.afterwards) {
            const std::string path = folder + "/" + name;
            if (text.empty()) {
                EXPECT_FALSE(fs::exists(path)) << name;
            } else {
                EXPECT_EQ(text_or_none(path).substr(0, 200), text.substr(0, 200)) << name;
                EXPECT_EQ(text_or_none(path) == text, true) << name;
            }
        }
    }
}

}  // namespace
