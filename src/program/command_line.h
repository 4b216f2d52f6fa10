// The program's command line, read in one pass from the first argument on.
#pragma once

#include <array>
#include <string>
#include <vector>

inline constexpr int kMaxDiskPaths = 4;

struct CommandLine {
    std::array<const char*, kMaxDiskPaths> paths{};  // Disk.1 to Disk.4, pointing into argv
    int count = 0;
    int level = 0;                     // above 0: start in gameplay at this level
    const char* level_text = nullptr;  // the word after the last "--level", as given
    const char* load_path = nullptr;   // savestate to load after the start
    bool headless = false;
    bool hidden = false;
    int http_port = 0;                    // the port --http names, else 0
    const char* http_text = nullptr;      // the word after the last "--http", as given
    bool vk_selftest = false;             // "--vk-selftest" was read; nothing after it is
    const char* missing_value = nullptr;  // "--level", "--load" or "--http" standing last, without its value
    const char* surplus_path = nullptr;   // the first path word past Disk.4
};

// "--vk-selftest" ends the reading; "--disk" is a marker; "--level", "--load" and "--http" take
// the next word (whatever it is); "--headless" and "--hidden" are flags; every other word is the
// next disk path while fewer than four are held. An option standing last has no value, and a path
// past the fourth has no disk: both are kept for the start to refuse, never taken as something
// else. A later option's value wins over an earlier one's. The level is a whole number as
// app/number_word.h reads one (0 when it is none); the port as is_port_number reads it.
CommandLine parse_command_line(int argc, const char* const* argv);

// What the start says of a command line it cannot follow: one line per problem (a self-test
// request is no problem of the words), empty when there is none. A number word that is not wholly
// a number ("5x", "0x5", "+5") is one: --level and --http follow the same rule.
std::vector<std::string> command_line_problems(const CommandLine& line);

// True when `text` is a port as app/port_word.h reads one: decimal digits only, from 1 to 65535
// ("080" is 80).
bool is_port_number(const char* text);

// What the word after "--http" asks for: a port (is_port_number); nothing, for a whole decimal
// number of 0 or below ("0", "-80"), which leaves the setting http as it is; or nothing the
// program can do (a number above 65535, partial text, another base, no number): the start ends.
// The setting http reads every word the same way (pc_cfg_port).
enum class HttpWord { port, untouched, refused };
HttpWord http_word(const char* text);
