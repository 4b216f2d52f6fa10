// The built program playing the synthetic gameplay: the level scrolls with its walking player,
// its frames at the native and two wide output widths against goldens, the LEVEL COMPLETE and
// GAME OVER cards against theirs, quick-saves in steady play (the S key and /save), a savestate
// loaded at the start resumes, a resumed game saves what the uninterrupted game saves, and a
// windowed run sounds the gameplay's tone, without holes on a device slower or faster than the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/disk_audio.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/program_runner.h"
#include "testing/child_process.h"
#include "testing/png_image.h"
#include "testing/sound_capture.h"

namespace {

using program_test::count_of;
using program_test::curl;
using program_test::hold;
using program_test::isolated_run;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::ProgramOutcome;
using program_test::ProgramRun;
using program_test::run_program;
using program_test::step;

constexpr const char* kProgram = TOLVERCAST_PROGRAM;
constexpr size_t kSavestateBytes = 8390212;
// The gameplay's tone: 32 bytes a cycle at Paula period 246.
constexpr double kTonePitch = 3546895.0 / (246.0 * 32.0);

const std::array<std::string, 4>& disks() { return program_test::synthetic_disk_set(); }

std::vector<std::string> level_one(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--level", "1", disks()[0], disks()[1], disks()[2]};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The frame capture the program writes (scratch/frame_dump.bmp): 32-bit rows top to bottom.
bool read_frame_dump(const std::string& path, test_support::Image& image, std::string& error) {
    const std::vector<uint8_t> b = read_bytes(path);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        error = "no frame capture at " + path;
        return false;
    }
    image.width = static_cast<int>(le32(b, 18));
    image.height = -static_cast<int32_t>(le32(b, 22));
    if (image.width <= 0 || image.height <= 0 || b.size() != 54 + size_t(image.width) * size_t(image.height) * 4) {
        error = "malformed frame capture " + path;
        return false;
    }
    image.argb.resize(size_t(image.width) * size_t(image.height));
    for (size_t i = 0; i < image.argb.size(); ++i) image.argb[i] = 0xFF000000u | (le32(b, 54 + 4 * i) & 0xFFFFFF);
    return true;
}

class SyntheticPlay : public ::testing::Test {
protected:
    // Unpaced, in a fresh folder, up to the frame limit, with none of the settings that change the
    // output frame.
    ProgramRun run(std::vector<std::string> args, int limit) {
        ProgramRun r = isolated_run(folder_.path(), std::move(args), limit);
        r.unset.insert(r.unset.end(), {"TOLVERCAST_WIDESCREEN", "TOLVERCAST_WIDESCREEN_MODE", "TOLVERCAST_DUMP_FRAME"});
        return r;
    }

    // The output frame of presented frame `frame` (0-based) of gameplay at level 1, `width` wide.
    test_support::Image frame_of(int frame, int width) {
        std::filesystem::remove(folder_.file("scratch/frame_dump.bmp"));
        ProgramRun r = run(level_one({"--headless"}), frame + 1);
        r.env["TOLVERCAST_DUMP_FRAME"] = std::to_string(frame);
        if (width != 352) r.env["TOLVERCAST_WIDESCREEN"] = std::to_string(width);
        const ProgramOutcome o = run_program(kProgram, r);
        EXPECT_EQ(o.status, 0) << o.log;
        test_support::Image image;
        std::string error;
        EXPECT_TRUE(read_frame_dump(folder_.file("scratch/frame_dump.bmp"), image, error)) << error << "\n" << o.log;
        return image;
    }

    test_support::TempDir folder_;
};

// A second of play apart, the frames differ across the playfield: the level has scrolled under
// the walking player. Each frame, and the wide ones built from the capture, match their goldens.
TEST_F(SyntheticPlay, GameplayFramesMoveAndMatchTheirGoldens) {
    const test_support::Image early = frame_of(10, 352);
    const test_support::Image late = frame_of(60, 352);
    ASSERT_EQ(early.argb.size(), late.argb.size());
    size_t differing = 0;
    for (size_t i = 0; i < late.argb.size(); ++i) differing += early.argb[i] != late.argb[i];
    EXPECT_GT(differing, 5000u) << "the level scrolled under the view";

    struct Golden {
        int width;
        const char* name;
    };
    for (const Golden& g :
         {Golden{352, "gameplay_352.png"}, Golden{500, "gameplay_500.png"}, Golden{960, "gameplay_960.png"}}) {
        const test_support::Image image = g.width == 352 ? late : frame_of(60, g.width);
        ASSERT_EQ(image.width, g.width) << g.name;
        EXPECT_EQ(test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/" + g.name, image,
                                                std::string(GOLDEN_ACTUAL_DIR) + "/" + g.name),
                  "")
            << g.name;
    }
}

// What L and O did shows on screen. A completed level puts up the LEVEL COMPLETE card with the
// next level's number; two seconds on, play goes on in the level. A game over puts up the GAME
// OVER card with the line of its menu, which stays until fire. Each card matches its golden.
TEST_F(SyntheticPlay, LevelCompleteAndGameOverShowTheirCards) {
    struct Case {
        const char* route;
        const char* reply;
        const char* golden;
        bool card_goes;  // within the 120 frames after it went up
    };
    const Case cases[] = {
        {"/complete", "level complete triggered\n", "level_complete_card.png", true},
        {"/gameover", "death triggered\n", "game_over_card.png", false},
    };
    const std::string card = "\"cop1lc\":\"04C000\"";
    const std::string level = "\"cop1lc\":\"003484\"";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        LiveProgram program(kProgram, level_one(), 0);
        const int port = program.port();
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
        ASSERT_TRUE(hold(program)) << program.log();
        EXPECT_TRUE(has(curl(port, "/state").body, level));
        ASSERT_EQ(curl(port, c.route).body, c.reply);
        ASSERT_TRUE(step(program, 3)) << program.log();
        EXPECT_TRUE(has(curl(port, "/state").body, card)) << curl(port, "/state").body;
        const test_support::Image frame = program_test::frame_image(port);
        ASSERT_EQ(frame.width, 352);
        EXPECT_EQ(test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/" + c.golden, frame,
                                                std::string(GOLDEN_ACTUAL_DIR) + "/" + c.golden),
                  "");

        ASSERT_TRUE(step(program, 120)) << program.log();
        const std::string state = curl(port, "/state").body;
        EXPECT_EQ(has(state, level), c.card_goes) << state;
        EXPECT_EQ(has(state, card), !c.card_goes) << state;
    }
}

// The coins the player took by frame 200: the gameplay's count, listed at the end of the run.
int coins_taken(const std::string& log) {
    std::smatch found;
    if (!std::regex_search(log, found, std::regex("memory: 577A06: ([0-9A-F]{2}) ([0-9A-F]{2})"))) return -1;
    return std::stoi(found[1].str() + found[2].str(), nullptr, 16);
}

// Coins are taken by the game's pick-up test while the action is asked: fire in the game's own
// controls; in the modern scheme fire alone is not passed on. The reach setting widens the
// test's window, so a short press a few pixels early still takes the coin.
TEST_F(SyntheticPlay, TheActionTakesCoinsThroughThePickUpTest) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* presses;
        int coins;
    };
    const std::vector<Case> cases = {
        {"fire held", {}, "1:200", 5},
        {"fire held, modern controls", {{"TOLVERCAST_MODERN_CONTROLS", "1"}}, "1:200", 0},
        {"short press before the coin", {}, "5:5", 0},
        {"short press before the coin, wider reach", {{"TOLVERCAST_INTERACT_EXTEND", "24"}}, "5:5", 1},
    };
    for (const Case& c : cases) {
        ProgramRun r = run(level_one({"--headless"}), 0);
        r.env.erase("TOLVERCAST_LIMIT");
        r.unset.insert(r.unset.end(), {"TOLVERCAST_LIMIT", "TOLVERCAST_MODERN_CONTROLS", "TOLVERCAST_INTERACT_EXTEND"});
        r.env["TOLVERCAST_PRESSES"] = c.presses;
        r.env["TOLVERCAST_TEST"] = "200";
        r.env["TOLVERCAST_DUMP"] = "577A06:2";
        r.env["TOLVERCAST_LOG_LEVEL"] = "debug";
        for (const auto& [name, value] : c.env) r.env[name] = value;
        const ProgramOutcome o = run_program(kProgram, r);
        EXPECT_EQ(o.status, 0) << c.name << "\n" << o.log;
        EXPECT_EQ(coins_taken(o.log), c.coins) << c.name;
    }
}

// The free camera (a key bound to FREE CAM, here P) in gameplay, by the renderer and output width: with the
// renderer left unset, as a player starts (the options menu shows it as VANILLA), a wide output draws with the
// software renderer and the camera comes on, a 4:3 one refuses it; SOFTWARE takes it at any width; VANILLA
// chosen in the menu refuses it with a toast even on a wide output.
TEST_F(SyntheticPlay, TheFreeCameraFollowsTheRendererAndTheOutputWidth) {
    const struct {
        const char* settings;
        bool camera;
    } cases[] = {
        {R"({"widescreen": 960})", true},
        {R"({"widescreen": 0})", false},
        {R"({"renderer": "vanilla", "widescreen": 960})", false},
        {R"({"renderer": "tolren", "widescreen": 0})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        LiveOptions options;
        options.env = {{"TOLVERCAST_BIND_FREECAM", "P"}};
        options.unset = {"TOLVERCAST_WIDESCREEN", "TOLVERCAST_WIDESCREEN_MODE", "TOLVERCAST_RENDERER",
                         "TOLVERCAST_PRESENT"};
        LiveProgram program(
            kProgram, level_one(), 0,
            [&](const std::string& folder) { test_support::write_text(folder + "/tolvercast.json", c.settings); },
            options);
        const int port = program.port();
        ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
        bool playing = false;
        for (int i = 0; i < 300 && !playing; ++i) {
            playing = has(curl(port, "/state").body, "\"gameplay_active\":1");
            if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(playing) << program.log();
        // Held, the press is taken by the next frame, and the answer (the camera on, or the toast that refuses
        // it) stands after it.
        ASSERT_TRUE(hold(program)) << program.log();
        EXPECT_EQ(curl(port, "/key?name=p").status, 200);
        ASSERT_TRUE(step(program, 2)) << program.log();
        const std::string state = curl(port, "/state").body;
        EXPECT_EQ(has(state, "\"freecam\":1"), c.camera) << state;
        EXPECT_EQ(has(state, "\"toast\":1"), !c.camera) << state;
        program.stop();
        EXPECT_EQ(program.wait_end().status, 0);
    }
}

// The guest's frame counter, read over the channel.
uint32_t guest_frames(int port) {
    const std::string body = curl(port, "/mem?addr=577A00&len=4").body;
    std::smatch found;
    if (!std::regex_search(body, found, std::regex("\"hex\":\"([0-9A-F]{8})\""))) return 0;
    return static_cast<uint32_t>(std::stoul(found[1].str(), nullptr, 16));
}

// Saves the held game at the frame it is held after: the save is served when the frame step
// goes on, before the next frame runs. The saved file's bytes.
std::vector<uint8_t> save_held(LiveProgram& program) {
    const size_t saved = count_of(program.log(), "[pc] savestate -> logs/savestate.bin");
    if (curl(program.port(), "/save").body != "save queued\n" || !step(program, 1) ||
        !program.wait_for_count("[pc] savestate -> logs/savestate.bin", saved + 1))
        return {};
    return read_bytes(program.file("logs/savestate.bin"));
}

TEST_F(SyntheticPlay, QuickSavesInSteadyPlayWithTheKeyAndTheRoute) {
    LiveOptions window;
    window.headless = false;
    window.env = {{"SDL_VIDEO_DRIVER", "offscreen"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"SDL_RENDER_DRIVER", "software"}};
    window.unset = {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    LiveProgram program(kProgram, level_one({"--hidden"}), 0, nullptr, window);
    const int port = program.port();
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program.wait_for("direct-to-gameplay")) << program.log();

    // Held between frames in steady play, the game is saveable.
    ASSERT_TRUE(hold(program)) << program.log();
    const std::string state = curl(port, "/state").body;
    EXPECT_TRUE(has(state, "\"saveable\":1,\"save_reason\":\"\"")) << state;
    EXPECT_EQ(curl(port, "/resume").body, "{\"paused\":false}\n");

    const std::string saved = "[pc] savestate -> logs/savestate.bin (gameplay_active=1 overlay=0)";
    EXPECT_EQ(curl(port, "/key?name=s").status, 200);
    ASSERT_TRUE(program.wait_for(saved)) << program.log();
    EXPECT_EQ(std::filesystem::file_size(program.file("logs/savestate.bin")), kSavestateBytes);
    EXPECT_EQ(curl(port, "/save").body, "save queued\n");
    ASSERT_TRUE(program.wait_for_count(saved, 2)) << program.log();

    // The quick-load of that file resumes the game at the frame wait it was saved in, and the
    // game goes on from there.
    EXPECT_EQ(curl(port, "/key?name=d").status, 200);
    ASSERT_TRUE(program.wait_for("[pc] loadstate <- logs/savestate.bin (gameplay_active=1 overlay=0 at_resume=1)"))
        << program.log();
    const uint32_t after_load = guest_frames(port);
    bool counting = false;
    for (int i = 0; i < 200 && !counting; ++i) counting = guest_frames(port) > after_load + 10;
    EXPECT_TRUE(counting) << "the resumed game goes on";
    program.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_EQ(o.status, 0) << o.log;
}

// A savestate named at the start with --level: the program loads it over its own start and
// resumes the saved game where it was, counting its frames on from the saved count.
TEST_F(SyntheticPlay, LoadAtTheStartResumesTheSavedGame) {
    std::string file;
    uint32_t saved_count = 0;
    {
        LiveProgram first(kProgram, level_one(), 0);
        ASSERT_TRUE(first.wait_for("control channel on")) << first.log();
        ASSERT_TRUE(hold(first)) << first.log();
        ASSERT_TRUE(step(first, 30)) << first.log();
        saved_count = guest_frames(first.port());
        ASSERT_EQ(save_held(first).size(), kSavestateBytes) << first.log();
        file = folder_.file("resume.sav");
        std::filesystem::copy_file(first.file("logs/savestate.bin"), file);
    }
    ASSERT_GT(saved_count, 30u);

    // Paced, so that when it is held its count cannot have come from a fresh start.
    LiveOptions paced;
    paced.env = {{"TOLVERCAST_NO_PACE", "0"}};
    LiveProgram resumed(kProgram, level_one({"--load", file}), 0, nullptr, paced);
    ASSERT_TRUE(resumed.wait_for("control channel on")) << resumed.log();
    const std::string log = resumed.log();
    EXPECT_TRUE(has(log, "[pc] loadstate <- " + file + " (gameplay_active=1 overlay=0 at_resume=1)")) << log;
    EXPECT_TRUE(has(log, "info: savestate: resuming from " + file)) << log;
    ASSERT_TRUE(hold(resumed)) << resumed.log();
    const uint32_t count = guest_frames(resumed.port());
    EXPECT_GT(count, saved_count) << "the count goes on from the saved one";
    EXPECT_LT(count, saved_count + 500) << "a few seconds of play at most";
}

// Byte offsets of the regions of a savestate file, to say where two of them differ.
std::string where(size_t at) {
    char text[96];
    if (at < 20) {
        std::snprintf(text, sizeof text, "header byte %zu", at);
    } else if (at < 20 + 64) {
        std::snprintf(text, sizeof text, "machine state byte %zu (the runtime context)", at - 20);
    } else if (at < 1484) {
        std::snprintf(text, sizeof text, "machine state byte %zu", at - 20);
    } else if (at < 1604) {
        std::snprintf(text, sizeof text, "CPU state byte %zu", at - 1484);
    } else {
        std::snprintf(text, sizeof text, "guest memory $%06zX", at - 1604);
    }
    return text;
}

std::string differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    std::string text;
    int listed = 0;
    for (size_t i = 0; i < a.size() && listed < 24; ++i) {
        if (a[i] == b[i]) continue;
        size_t end = i;
        while (end + 1 < a.size() && a[end + 1] != b[end + 1]) ++end;
        text += where(i) + " (" + std::to_string(end - i + 1) + " bytes)\n";
        ++listed;
        i = end;
    }
    return text;
}

// The uninterrupted game is held, saved, and played on; a second program loads that save at its
// start. Both are then brought to the same guest frame and saved there: the two files are the
// same, byte for byte.
TEST_F(SyntheticPlay, AResumedGameSavesWhatTheUninterruptedGameSaves) {
    LiveProgram straight(kProgram, level_one(), 0);
    ASSERT_TRUE(straight.wait_for("control channel on")) << straight.log();
    ASSERT_TRUE(hold(straight)) << straight.log();
    ASSERT_TRUE(step(straight, 20)) << straight.log();
    ASSERT_EQ(save_held(straight).size(), kSavestateBytes) << straight.log();
    const std::string start = folder_.file("start.sav");
    std::filesystem::copy_file(straight.file("logs/savestate.bin"), start);

    LiveProgram resumed(kProgram, level_one({"--load", start}), 0);
    ASSERT_TRUE(resumed.wait_for("control channel on")) << resumed.log();
    ASSERT_TRUE(hold(resumed)) << resumed.log();

    // Both to the same guest frame, then saved there.
    const uint32_t target = std::max(guest_frames(straight.port()), guest_frames(resumed.port())) + 40;
    std::vector<uint8_t> saves[2];
    LiveProgram* programs[2] = {&straight, &resumed};
    for (int i = 0; i < 2; ++i) {
        LiveProgram& p = *programs[i];
        const uint32_t now = guest_frames(p.port());
        ASSERT_LT(now, target);
        ASSERT_TRUE(step(p, static_cast<int>(target - now))) << p.log();
        ASSERT_EQ(guest_frames(p.port()), target);
        saves[i] = save_held(p);
    }
    ASSERT_EQ(saves[0].size(), kSavestateBytes);
    // What a savestate does not yet carry from one process to another: the beam's frame index,
    // which counts this process's guest time (the time the native waits add is the runtime's own,
    // not part of the saved CPU state, and after a load it goes on from the loading process's count).
    for (auto& save : saves) std::fill_n(save.begin() + long(20 + 1296), 8, 0);
    EXPECT_TRUE(saves[0] == saves[1]) << differences(saves[0], saves[1]);
}

// A windowed run on SDL's disk audio driver: the sound it writes is the gameplay's tone, not
// silence, at its pitch within 1%.
TEST_F(SyntheticPlay, AWindowedRunSoundsTheTone) {
    const std::string sound = folder_.file("sound.raw");
    ProgramRun r = run(level_one({"--hidden"}), 150);
    program_test::use_disk_audio(r, sound);
    const ProgramOutcome o = run_program(kProgram, r);
    ASSERT_EQ(o.status, 0) << o.log;
    // The file holds what the device plays, at the rate SDL opened it with.
    std::smatch opened;
    ASSERT_TRUE(std::regex_search(o.log, opened, std::regex("audio: opened: ([0-9]+) Hz 2 channels"))) << o.log;
    const double rate = std::stod(opened[1].str());

    const std::vector<uint8_t> raw = read_bytes(sound);
    std::vector<int> left;
    for (size_t i = 0; i + 3 < raw.size(); i += 4) left.push_back(static_cast<int16_t>(raw[i] | raw[i + 1] << 8));
    ASSERT_GT(double(left.size()), rate) << "at least a second of sound";

    // Rising zero crossings (after the wave went well below 0: the resampled steps of the tone can
    // wobble about 0); the intervals near their median are whole cycles of the tone.
    std::vector<int> crossings;
    double power = 0;
    bool below = false;
    for (size_t i = 1; i < left.size(); ++i) {
        below = below || left[i] < -1000;
        if (below && left[i - 1] < 0 && left[i] >= 0) {
            crossings.push_back(static_cast<int>(i));
            below = false;
        }
        power += double(left[i]) * left[i];
    }
    const double rms = std::sqrt(power / double(left.size()));
    EXPECT_GT(rms, 500.0) << "not silence";
    ASSERT_GT(crossings.size(), 100u);
    std::vector<int> intervals;
    for (size_t i = 1; i < crossings.size(); ++i) intervals.push_back(crossings[i] - crossings[i - 1]);
    std::vector<int> sorted = intervals;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const int median = sorted[sorted.size() / 2];
    double sum = 0;
    int cycles = 0;
    for (int v : intervals) {
        if (std::abs(v - median) * 10 <= median) {
            sum += v;
            ++cycles;
        }
    }
    ASSERT_GT(cycles, 100);
    const double pitch = rate * cycles / sum;
    EXPECT_NEAR(pitch, kTonePitch, kTonePitch * 0.01) << cycles << " cycles";
}

// Windowed runs on SDL's disk audio driver with the device 3% slower and 3% faster than the game:
// the queue between them neither overflows nor runs dry, so the tone has no hole (10 ms or more of
// silence; the music handler's volume never reaches 0). A game that stalls on a busy machine runs
// the device dry whatever the queue does: the program counts the times its stream ran dry after a
// late frame, and only that many holes are let pass.
TEST_F(SyntheticPlay, TheToneHasNoHolesOnADeviceSlowerOrFasterThanTheGame) {
    struct Drift {
        double rate;
        std::string name;
        ProgramOutcome outcome;
    } drifts[] = {{0.97, "slow", {}}, {1.03, "fast", {}}};
    std::vector<std::thread> runs;
    for (Drift& d : drifts) {
        runs.emplace_back([this, &d] {
            const std::string folder = folder_.file(d.name);
            std::filesystem::create_directories(folder);
            ProgramRun r = isolated_run(folder, level_one({"--hidden"}), 750);  // 15 s
            program_test::use_disk_audio(r, folder + "/sound.raw", d.rate);
            r.deadline = std::chrono::milliseconds(120000);
            d.outcome = run_program(kProgram, r);
        });
    }
    for (std::thread& t : runs) t.join();
    for (const Drift& d : drifts) {
        SCOPED_TRACE("device at " + std::to_string(d.rate) + " of the game's rate");
        const ProgramOutcome& o = d.outcome;
        ASSERT_EQ(o.status, 0) << o.log;
        ASSERT_TRUE(has(o.log, "audio: opened: 44100 Hz 2 channels")) << o.log;
        const test_support::SoundCapture c = test_support::read_sound_capture(folder_.file(d.name + "/sound.raw"));
        const test_support::SoundReport sound =
            test_support::analyse_sound(c, program_test::kDiskAudioHz / 100, 1 << 16);
        ASSERT_GT(sound.end - sound.first, size_t(program_test::kDiskAudioHz) * 5) << "at least 5 s of the tone";
        std::smatch late;
        const bool counted = std::regex_search(
            o.log, late, std::regex("audio: closed: .* ([0-9]+) underruns \\(([0-9]+) after a late frame\\)"));
        const size_t stalls = counted ? std::stoul(late[2].str()) : 0;
        std::string holes;
        for (const test_support::SoundHole& h : sound.holes)
            holes += " " + std::to_string(1000.0 * double(h.length) / program_test::kDiskAudioHz) + " ms at " +
                     std::to_string(double(h.at - sound.first) / program_test::kDiskAudioHz) + " s;";
        EXPECT_LE(sound.holes.size(), stalls) << "holes:" << holes << "\n" << o.log;
    }
}

}  // namespace
