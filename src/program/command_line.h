// The program's command line, read in one pass from the first argument on.
#pragma once

#include <array>

inline constexpr int kMaxDiskPaths = 4;

struct CommandLine {
    std::array<const char*, kMaxDiskPaths> paths{};  // Disk.1 to Disk.4, pointing into argv
    int count = 0;
    int level = 0;                    // above 0: start in gameplay at this level
    const char* load_path = nullptr;  // savestate to load after the start
    bool headless = false;
    bool hidden = false;
    int http_port = 0;                // above 0: the setting http
    const char* http_text = nullptr;  // the word after "--http", as given
    bool vk_selftest = false;         // "--vk-selftest" was read; nothing after it is
};

// "--vk-selftest" ends the reading; "--disk" is a marker; "--level", "--load" and "--http" take
// the next word, but one standing last is a disk path itself; "--headless" and "--hidden" are
// flags; every other word is the next disk path while fewer than four are held. Numbers are read
// as strtol does in base 10, held to the range of an int.
CommandLine parse_command_line(int argc, const char* const* argv);

// True when `text` is a whole decimal number from 1 to 65535: a TCP port one can listen on.
bool is_port_number(const char* text);
