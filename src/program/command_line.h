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
    int http_port = 0;                // the port --http names, else 0
    const char* http_text = nullptr;  // the word after "--http", as given
    bool vk_selftest = false;         // "--vk-selftest" was read; nothing after it is
};

// "--vk-selftest" ends the reading; "--disk" is a marker; "--level", "--load" and "--http" take
// the next word, but one standing last is a disk path itself; "--headless" and "--hidden" are
// flags; every other word is the next disk path while fewer than four are held. The level is read
// as strtol does in base 10, held to the range of an int; the port as is_port_number reads it.
CommandLine parse_command_line(int argc, const char* const* argv);

// True when `text` is a port as app/port_word.h reads one: decimal digits only, from 1 to 65535
// ("080" is 80).
bool is_port_number(const char* text);

// What the word after "--http" asks for: a port (is_port_number); nothing, for a whole decimal
// number of 0 or below ("0", "-80"), which leaves the setting http as it is; or nothing the
// program can do (a number above 65535, partial text, another base, no number): the start ends.
// The setting http reads every word the same way (pc_cfg_port).
enum class HttpWord { port, untouched, refused };
HttpWord http_word(const char* text);
