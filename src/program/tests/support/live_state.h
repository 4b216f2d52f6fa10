// Reading a live program's /state and waiting for it, for the tests that drive the built program.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program/tests/support/live_program.h"

namespace program_test {

// The words that start the synthetic disks in gameplay at the level.
inline std::vector<std::string> at_level(int level) {
    const auto& disks = synthetic_disk_set();
    return {"--level", std::to_string(level), disks[0], disks[1], disks[2]};
}

// The guest byte at the address (six hex digits) as /mem reads it: two hex digits, or the reply's body.
inline std::string guest_byte(int port, const std::string& address) {
    const std::string body = curl(port, "/mem?addr=" + address + "&len=1").body;
    const std::string key = "\"hex\":\"";
    const size_t at = body.find(key);
    return at == std::string::npos ? body : body.substr(at + key.size(), 2);
}

// A number member of a JSON reply: the first "name": after the object "object" ("" for the top).
inline long long json_number(const std::string& json, const std::string& object, const std::string& name) {
    size_t from = 0;
    if (!object.empty()) {
        from = json.find("\"" + object + "\":{");
        if (from == std::string::npos) return -1;
    }
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key, from);
    if (at == std::string::npos) return -1;
    return std::atoll(json.c_str() + at + key.size());
}

// Polls until the check holds (within 90 s on a busy machine).
inline bool reaches(const std::function<bool()>& check) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline std::string state_of(const LiveProgram& program) { return curl(program.port(), "/state").body; }

// The program plays the level, with no menu open.
inline bool in_gameplay_at(const LiveProgram& program, int level) {
    return reaches([&] {
        const std::string s = state_of(program);
        return json_number(s, "", "gameplay_active") == 1 && json_number(s, "", "level") == level &&
               json_number(s, "ui", "pause_menu") == 0;
    });
}

// Holds the game, writes the bytes where the guest goes on after its frame wait (the running frame's
// own code) and lets it run them. "" once done, else what went wrong.
inline std::string poke_frame_code(int port, const std::vector<uint8_t>& code) {
    if (curl(port, "/pause").status != 200) return "no /pause";
    std::string parked;
    const uint32_t at = code_after_frame_wait(port, parked);
    if (at == 0) return "none of the frame waits: " + parked;
    if (!poke_bytes(port, at, code)) return "a poke was refused: " + parked;
    return curl(port, "/resume").status == 200 ? "" : "no /resume";
}

}  // namespace program_test
