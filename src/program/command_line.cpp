/*
 * Reads argv once from left to right into a CommandLine, keeping words it cannot use instead of
 * acting on them, and a second function turns what was kept into one message per problem. The
 * kValueOptions table serves both: the parser uses it to spot a value option standing last, and
 * command_line_problems uses it to name the missing value. Port words are sorted by port_word,
 * through http_word.
 */
#include "program/command_line.h"

#include <cstring>

#include "app/number_word.h"
#include "app/port_word.h"

namespace {

// The value each option takes, as the line that misses it names it.
struct ValueOption {
    const char* word;
    // The phrase the missing-value message asks for, such as "a savestate file" for --load.
    const char* value;
};
constexpr ValueOption kValueOptions[] = {
    {"--level", "a level number"},
    {"--load", "a savestate file"},
    {"--http", "a port number from 1 to 65535"},
};

const ValueOption* value_option(const char* word) {
    for (const ValueOption& option : kValueOptions) {
        if (std::strcmp(word, option.word) == 0) return &option;
    }
    return nullptr;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    // Stops at argc or at the first null entry, whichever comes first.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const char* word = argv[i];
        // Worked: for {prog, --load} with argc 2, at i = 1 the test 2 < 2 fails, so --load lands
        // in missing_value below.
        const bool has_value = i + 1 < argc && argv[i + 1] != nullptr;
        if (std::strcmp(word, "--vk-selftest") == 0) {
            line.vk_selftest = true;
            return line;
        }
        if (std::strcmp(word, "--disk") == 0) continue;
        if (std::strcmp(word, "--headless") == 0) {
            line.headless = true;
            continue;
        }
        if (std::strcmp(word, "--hidden") == 0) {
            line.hidden = true;
            continue;
        }
        // This must come before the value branches below, which take argv[++i] without a check of
        // their own.
        if (!has_value && value_option(word) != nullptr) {
            line.missing_value = word;
            continue;
        }
        if (std::strcmp(word, "--level") == 0) {
            // The next word is taken whatever it is, even another option; a later --level
            // overwrites this one.
            line.level_text = argv[++i];
            line.level = number_word::read(line.level_text).value;
            continue;
        }
        if (std::strcmp(word, "--load") == 0) {
            line.load_path = argv[++i];
            continue;
        }
        if (std::strcmp(word, "--http") == 0) {
            line.http_text = argv[++i];
            line.http_port = port_word::read(line.http_text).port;
            continue;
        }
        // Five path words a to e fill paths with a to d and keep e as surplus_path; any further
        // ones are dropped.
        if (line.count < kMaxDiskPaths) {
            line.paths[static_cast<size_t>(line.count++)] = word;
        } else if (line.surplus_path == nullptr) {
            line.surplus_path = word;
        }
    }
    return line;
}

std::vector<std::string> command_line_problems(const CommandLine& line) {
    std::vector<std::string> problems;
    if (line.surplus_path != nullptr) {
        problems.push_back(std::string("'") + line.surplus_path +
                           "' would be a fifth disk path: the game takes Disk.1 to Disk.4 and no more");
    }
    if (line.missing_value != nullptr) {
        const ValueOption* option = value_option(line.missing_value);
        // The fallback shows only if missing_value holds a word outside kValueOptions, which the
        // parser never stores.
        problems.push_back(std::string(line.missing_value) + " stands last without its value: give " +
                           (option != nullptr ? option->value : "its value") + " after it");
    }
    if (line.level_text != nullptr && !number_word::read(line.level_text).whole) {
        problems.push_back(std::string("--level needs a whole level number, not '") + line.level_text + "'");
    }
    // A port out of range would be cut to 16 bits and listen somewhere else than the log says.
    if (line.http_text != nullptr && http_word(line.http_text) == HttpWord::refused) {
        problems.push_back(std::string("--http needs a port number from 1 to 65535, not '") + line.http_text + "'");
    }
    return problems;
}

bool is_port_number(const char* text) { return port_word::read(text).kind == port_word::Kind::port; }

// A word that is neither a port nor off falls out of the switch to refused.
HttpWord http_word(const char* text) {
    switch (port_word::read(text).kind) {
    case port_word::Kind::port: return HttpWord::port;
    case port_word::Kind::off: return HttpWord::untouched;
    case port_word::Kind::none: break;
    }
    return HttpWord::refused;
}
