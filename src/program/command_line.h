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

// What the word after "--http" asks for: a port (is_port_number); nothing, for a whole decimal
// number of 0 or below ("0", "-80"), which leaves the setting http as it is; or nothing the
// program can do (a number above 65535, partial text, no number): the start ends.
enum class HttpWord { port, untouched, refused };
HttpWord http_word(const char* text);

// True when the setting http's text names a port or the channel off: empty, or a whole integer as
// the settings read them (strtol in base 0: decimal, 0x hex, a leading 0 octal; leading blanks
// allowed) no greater than 65535, where 0 and below mean off.
bool is_http_setting(const char* text);
