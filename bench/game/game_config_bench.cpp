// Costs of a settings lookup against a realistic file (every lookup scans the
// environment, the overrides and the file text), of a write-back, and of a
// log message that is filtered out or captured.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "testing/child_process.h"

namespace {

// A file of 60 settings, the looked-up keys near its end, in a folder removed
// at exit.
void load_settings_once() {
    static test_support::TempDir dir;
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    if (dir.path().empty()) std::abort();
    const std::string path = dir.file("tolvercast.json");
    std::string text = "{\n";
    for (int i = 0; i < 58; ++i) text += "  \"bind_setting_" + std::to_string(i) + "\": \"Left,A,Keypad 4\",\n";
    text += "  \"widescreen\": 480,\n  \"renderer\": \"tolren\"\n}\n";
    test_support::write_text(path, text);
    setenv("TOLVERCAST_CONFIG", path.c_str(), 1);
    setenv("TOLVERCAST_LOG_LEVEL", "error", 1);
    pc_config_load();
    for (int i = 0; i < 16; ++i) pc_cfg_set(("override_" + std::to_string(i)).c_str(), "1");
}

void BM_IntFromFile(benchmark::State& state) {
    load_settings_once();
    for (auto _ : state) benchmark::DoNotOptimize(pc_cfg_int("widescreen", 0));
}
BENCHMARK(BM_IntFromFile);

void BM_StringFromFile(benchmark::State& state) {
    load_settings_once();
    char buffer[64];
    for (auto _ : state) benchmark::DoNotOptimize(pc_cfg_string("renderer", "", buffer, sizeof buffer));
}
BENCHMARK(BM_StringFromFile);

void BM_UnsetKey(benchmark::State& state) {
    load_settings_once();
    for (auto _ : state) benchmark::DoNotOptimize(pc_cfg_bool("not_there", 0));
}
BENCHMARK(BM_UnsetKey);

void BM_Persist(benchmark::State& state) {
    load_settings_once();
    int value = 0;
    for (auto _ : state) pc_cfg_persist("widescreen", std::to_string(value++ & 1 ? 480 : 640).c_str());
}
BENCHMARK(BM_Persist);

void BM_LogFilteredOut(benchmark::State& state) {
    tolvercast_log_set_level(TOLVERCAST_LOG_ERROR);
    for (auto _ : state) tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "game", "frame %d", 1);
}
BENCHMARK(BM_LogFilteredOut);

void BM_LogCaptured(benchmark::State& state) {
    tolvercast_log_set_level(TOLVERCAST_LOG_INFO);
    static char buffer[1 << 16];
    for (auto _ : state) {
        tolvercast_log_capture_begin(buffer, sizeof buffer);
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "frame %d of level %s", 1, "one");
        tolvercast_log_capture_end();
    }
}
BENCHMARK(BM_LogCaptured);

}  // namespace
