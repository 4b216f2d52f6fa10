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

// Where the guest goes on after the wait idiom at the hex bytes, as an offset from its start; 0
// when the bytes hold none of the beam waits.
inline uint32_t frame_wait_resume_offset(const std::string& hex) {
    if (std::regex_match(hex, std::regex("082E0000000[35]67F8082E0000000[35]66F8.*"))) return 16;
    if (std::regex_match(hex, std::regex("(082E0000000[35]6[67]F8|0C2E00[0-9A-F]{2}000666F8).*"))) return 8;
    return 0;
}

// Holds the game, writes the bytes where the guest goes on after its frame wait (the running frame's
// own code) and lets it run them. "" once done, else what went wrong.
inline std::string poke_frame_code(int port, const std::vector<uint8_t>& code) {
    if (curl(port, "/pause").status != 200) return "no /pause";
    std::smatch found;
    const std::string cpu = curl(port, "/cpu").body;
    if (!std::regex_search(cpu, found, std::regex("\"pc\":\"([0-9A-F]{6})\""))) return "no pc in " + cpu;
    const uint32_t pc = static_cast<uint32_t>(std::stoul(found[1].str(), nullptr, 16));
    const std::string mem = curl(port, "/mem?addr=" + found[1].str() + "&len=16").body;
    if (!std::regex_search(mem, found, std::regex("\"hex\":\"([0-9A-F]+)\""))) return "no bytes in " + mem;
    const uint32_t offset = frame_wait_resume_offset(found[1].str());
    if (offset == 0) {
        char at[16];
        std::snprintf(at, sizeof at, "$%06X", static_cast<unsigned>(pc));
        return std::string("parked at ") + at + " on none of the frame waits: " + mem;
    }
    for (size_t i = 0; i < code.size(); ++i) {
        char target[48];
        std::snprintf(target, sizeof target, "/poke?addr=%06X&val=%02X", static_cast<unsigned>(pc + offset + i),
                      static_cast<unsigned>(code[i]));
        if (curl(port, target).status != 200) return std::string("refused: ") + target;
    }
    return curl(port, "/resume").status == 200 ? "" : "no /resume";
}

}  // namespace program_test
