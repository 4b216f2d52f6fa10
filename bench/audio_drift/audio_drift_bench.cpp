// The sound of the built program when the device's clock and the game's differ: windowed runs of the
// synthetic gameplay (--level 1, the tone) on SDL's offscreen video and disk audio drivers, the disk
// device set to take sound at a given percentage of the game's rate, and what it wrote: holes
// (10 ms or more of silence inside the sound), clicks (the holes' edges and steps far beyond the
// tone's own) and the silent share, per minute, with the program's own counts from its
// "audio: closed:" line when it writes one: milliseconds cut and repeated per minute, underruns
// per minute (and how many after a late frame), the most it queued and the frames it dropped.
//
// The device's rate is set through its block's size (program/tests/support/disk_audio.h). Its
// sleeps overshoot on a busy machine: the block is made longer by what 20 ms sleeps overshoot just
// before the run, and the device's measured speed (what it wrote against the wall clock) is printed
// beside the asked one.
//
// Usage: audio_drift_bench [seconds=60] [rate% ...=95 99 99.5 100 100.5 101 105] [click=STEP (1200)]
//        [program=PATH ... (the build's tolvercast; several are run in turn at each rate, so that
//        they meet the same load)]
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/disk_audio.h"
#include "testing/sound_capture.h"

namespace {

constexpr int kDeviceHz = program_test::kDiskAudioHz;

struct Outcome {
    double asked = 0;
    double measured = 0;   // device seconds per wall second
    double overshoot = 1;  // of a 20 ms sleep just before the run
    double minutes = 0;    // of sound
    size_t holes = 0;
    double silent_share = 0;
    int clicks = 0;
    std::string closed;  // from the program's summary line: cuts, repeats, underruns, most queued
    bool ok = false;
};

Outcome run_at(const std::string& program, double percent, int seconds, int click_step,
               const std::filesystem::path& dir, const std::array<std::string, 4>& disks) {
    Outcome o;
    o.asked = percent;
    const std::filesystem::path folder = dir / ("run_" + std::to_string(static_cast<int>(percent * 10)));
    std::filesystem::create_directories(folder);
    const std::string sound = (folder / "sound.raw").string();
    program_test::ProgramRun r = program_test::isolated_run(
        folder.string(), {"--level", "1", disks[0], disks[1], disks[2], "--hidden"}, seconds * 50);
    // The device's 20 ms sleeps overshoot; its blocks are made longer by as much as they do here now.
    double slept = 0;
    for (int i = 0; i < 50; ++i) {
        const auto before = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        slept += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    }
    o.overshoot = slept / 50 / 0.020;
    program_test::use_disk_audio(r, sound, percent / 100.0 * o.overshoot);
    r.deadline = std::chrono::milliseconds(1000LL * (3 * seconds + 60));
    const auto start = std::chrono::steady_clock::now();
    const program_test::ProgramOutcome p = program_test::run_program(program, r);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (p.status != 0 || p.log.find("audio: opened: 44100 Hz 2 channels") == std::string::npos) {
        std::fprintf(stderr, "run at %.1f%% failed (status %d):\n%s\n", percent, p.status, p.log.c_str());
        return o;
    }
    std::smatch m;
    if (std::regex_search(p.log, m,
                          std::regex("audio: closed: .*; ([0-9]+) underruns \\(([0-9]+) after a late frame\\), "
                                     "([0-9]+) cuts of ([0-9]+) ms, ([0-9]+) repeats of ([0-9]+) ms, ([0-9]+) frames "
                                     "dropped; queue up to ([0-9]+) ms"))) {
        const double minutes = seconds / 60.0;
        char line[160];
        std::snprintf(line, sizeof line, "%6.1f ms %6.1f ms %5.1f (%s late) %5s ms %s", std::stod(m[4]) / minutes,
                      std::stod(m[6]) / minutes, std::stod(m[1]) / minutes, m[2].str().c_str(), m[8].str().c_str(),
                      m[7].str().c_str());
        o.closed = line;
    }
    const test_support::SoundCapture c = test_support::read_sound_capture(sound);
    const test_support::SoundReport a = test_support::analyse_sound(c, kDeviceHz / 100, click_step);
    o.measured = static_cast<double>(c.left.size()) / kDeviceHz / wall;
    o.minutes = static_cast<double>(a.end - a.first) / kDeviceHz / 60.0;
    o.holes = a.holes.size();
    o.silent_share = a.end > a.first ? static_cast<double>(a.silent_samples) / static_cast<double>(a.end - a.first) : 0;
    o.clicks = a.clicks;
    o.ok = o.minutes > 0;
    std::filesystem::remove_all(folder);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::vector<double> rates;
    int click_step = 1200;
    std::vector<std::string> programs;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("click=", 0) == 0)
            click_step = std::atoi(a.c_str() + 6);
        else if (a.rfind("program=", 0) == 0)
            programs.push_back(a.substr(8));
        else
            rates.push_back(std::atof(a.c_str()));
    }
    if (rates.empty()) rates = {95, 99, 99.5, 100, 100.5, 101, 105};
    if (programs.empty()) programs.push_back(TOLVERCAST_PROGRAM);
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: audio_drift_bench [seconds] [rate%% ...] [click=STEP] [program=PATH ...]\n");
        return 1;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tolvercast_audio_drift_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::array<std::string, 4> disks = build_synthetic_disks(dir);

    std::printf(
        "%d s of gameplay per run, holes are 10 ms or more of silence, clicks are holes' edges and steps over %d\n",
        seconds, click_step);
    for (size_t k = 0; k < programs.size(); ++k) std::printf("program %zu: %s\n", k + 1, programs[k].c_str());
    std::printf("%7s %9s %9s %10s %7s | the program's own counts: %9s %9s %16s %8s %s\n", "device", "measured",
                "holes/min", "clicks/min", "silent", "cut/min", "rep./min", "underruns/min", "queue<=", "dropped");
    int failed = 0;
    for (double rate : rates) {
        for (size_t k = 0; k < programs.size(); ++k) {
            const Outcome o = run_at(programs[k], rate, seconds, click_step, dir, disks);
            if (!o.ok) {
                ++failed;
                continue;
            }
            std::printf("%6.1f%% %8.2f%% %9.1f %10.1f %6.2f%% | program %zu %s\n", o.asked, 100.0 * o.measured,
                        static_cast<double>(o.holes) / o.minutes, o.clicks / o.minutes, 100.0 * o.silent_share, k + 1,
                        o.closed.c_str());
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(dir);
    return failed == 0 ? 0 : 1;
}
