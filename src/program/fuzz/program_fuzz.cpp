// Any words through the command line, and any tag and detail through an update report and the
// tick: paths only ever point at words of the input, at most four of them; an option without its
// value and a fifth path are kept and named, never taken as anything else; every word read as
// --http's value and as the setting http names the same port, or none in both; the state's texts stay
// terminated inside their buffers and the state is one a report can give.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/number_word.h"
#include "app/pc_config.h"
#include "app/update_state.h"
#include "program/command_line.h"

namespace {

bool is_word(const std::vector<std::string>& words, const char* p) {
    for (const std::string& w : words) {
        if (p == w.c_str()) return true;
    }
    return false;
}

constexpr size_t kOverrideCapacity = 48;  // an override's value is cut to 47 characters

bool terminated(const char* text, size_t capacity) { return std::memchr(text, '\0', capacity) != nullptr; }

}  // namespace

// The words are the input split at zero bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<const char*> argv = {"tolvercast"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    const CommandLine line = parse_command_line(static_cast<int>(argv.size()) - 1, argv.data());
    if (line.count < 0 || line.count > kMaxDiskPaths) std::abort();
    for (int i = 0; i < line.count; ++i) {
        if (!is_word(words, line.paths[static_cast<size_t>(i)])) std::abort();
    }
    if (line.load_path != nullptr && !is_word(words, line.load_path)) std::abort();
    // An option left without its value is the last word and one of the three that take one; a surplus path is a
    // word, and only ever with four paths held; each is named by a line of its own.
    if (line.missing_value != nullptr) {
        if (line.missing_value != words.back().c_str()) std::abort();
        const std::string option = line.missing_value;
        if (option != "--level" && option != "--load" && option != "--http") std::abort();
    }
    if (line.surplus_path != nullptr && (!is_word(words, line.surplus_path) || line.count != kMaxDiskPaths)) {
        std::abort();
    }
    // A number word not wholly a number is named too: --level's and --http's the same way.
    const bool level_refused = line.level_text != nullptr && !number_word::read(line.level_text).whole;
    const bool http_refused = line.http_text != nullptr && http_word(line.http_text) == HttpWord::refused;
    if (line.level_text != nullptr && !is_word(words, line.level_text)) std::abort();
    if (level_refused && line.level != 0) std::abort();
    const size_t problems = (line.missing_value != nullptr ? 1 : 0) + (line.surplus_path != nullptr ? 1 : 0) +
                            (level_refused ? 1 : 0) + (http_refused ? 1 : 0);
    if (command_line_problems(line).size() != problems) std::abort();
    // Each word as --http's value and as the setting http (an override, as the environment's text
    // is read the same way): a port is the same port in both, nothing asked for is the channel off,
    // and a refused word names no port; only the empty word differs, refused here and unset there.
    static const bool environment_cleared = unsetenv("TOLVERCAST_HTTP") == 0;
    static_cast<void>(environment_cleared);
    for (const std::string& w : words) {
        const HttpWord kind = http_word(w.c_str());
        if ((kind == HttpWord::port) != is_port_number(w.c_str())) std::abort();
        if (w.empty() || w.size() >= kOverrideCapacity) continue;
        pc_cfg_set("http", w.c_str());
        const int setting = pc_cfg_port("http", nullptr, 0);
        const std::vector<const char*> http_argv = {"tolvercast", "--http", w.c_str(), nullptr};
        const int port = parse_command_line(3, http_argv.data()).http_port;
        const int expected = kind == HttpWord::port ? port : kind == HttpWord::untouched ? 0 : -1;
        if (setting != expected || (kind == HttpWord::port) != (port > 0)) std::abort();
    }
    pc_cfg_set("http", nullptr);

    pc_update_report(words[0].c_str(), words.size() > 1 ? words[1].c_str() : nullptr);
    pc_update_tick();
    const int state = pc_update_state();
    if (state < PC_UPDATE_UP_TO_DATE || state > PC_UPDATE_FAILED) std::abort();
    if (!terminated(pc_update_latest(), kUpdateTagCapacity) || !terminated(pc_update_detail(), kUpdateDetailCapacity) ||
        !terminated(pc_update_line(), kUpdateLineCapacity)) {
        std::abort();
    }
    return 0;
}
