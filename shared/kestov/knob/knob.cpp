/*
 * Keeps one process-wide registry of named runtime variables (VarBase objects) behind a single
 * mutex and feeds each variable text from several sources: a file loaded with load_file, an
 * environment variable named from the prefix and the variable's name, and values given through
 * set_arg. A value that arrives before its variable registers is held in a pending map and applied
 * by register_var in the order file, environment, set. save_file writes every registered
 * variable's formatted value together with the file lines no variable has claimed. The C entry
 * points look a variable up by name and abort when none is registered.
 */
#include "kestov/knob.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "kestov/config.hpp"
#include "kestov/player_file.hpp"

namespace kestov::knob {

namespace {

// A runtime-variable file is a few lines; anything larger is not one.
constexpr std::size_t kMaxFileBytes = 1048576;

// variables does not own the objects it points to. pending_file also receives a value saved by
// unregister_var. unregistered_file keeps file lines without a variable so that save_file writes
// them back instead of dropping them.
struct State {
    std::mutex mutex;
    std::string prefix;
    std::unordered_map<std::string, VarBase*> variables;
    std::unordered_map<std::string, std::string> pending_file;
    std::unordered_map<std::string, std::string> pending_set;
    std::map<std::string, std::string> unregistered_file;
};

State& state() {
    static State* const instance = new State;  // never destroyed: variables may outlive static destruction
    return *instance;
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view strip(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// With prefix "APP_", the name "frame-skip.rate" becomes "APP_FRAME_SKIP_RATE": '-' and '.' turn
// into '_', and letters are upper-cased.
std::string environment_name(std::string_view prefix, std::string_view name) {
    std::string out(prefix);
    for (const char c : name) {
        out += (c == '-' || c == '.') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// The file holds one variable per line, so a line break in a name or value
// would come back as a different variable on the next load.
bool holds_line_break(std::string_view text) { return text.find('\n') != std::string_view::npos; }

// Only CR and LF are escaped, which is enough to show on one line a name that save_file refuses.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// strtol with base 0, plus the 0b/0B binary prefix; saturates out of range.
bool parse_long_text(const std::string& text, long& value) {
    std::size_t pos = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) pos = 1;
    // The prefix counts as binary only when a 0 or 1 follows it. "0b2" therefore goes to strtol,
    // which stops at 'b' and fails the end check.
    const bool binary = text.size() > pos + 2 && text[pos] == '0' && (text[pos + 1] == 'b' || text[pos + 1] == 'B') &&
                        (text[pos + 2] == '0' || text[pos + 2] == '1');
    char* end = nullptr;
    // strtoul reports overflow only by setting errno, so errno is cleared first for the ERANGE
    // test below.
    errno = 0;
    if (!binary) {
        const long parsed = std::strtol(text.c_str(), &end, 0);
        if (end == text.c_str() || *end != '\0') return false;
        value = parsed;
        return true;
    }
    const char* digits = text.c_str() + pos + 2;
    if (*digits == '+' || *digits == '-') return false;
    const unsigned long magnitude = std::strtoul(digits, &end, 2);
    if (*end != '\0') return false;
    // Example: "-0b101" gives pos 1, digits "101", magnitude 5, and value -5. A magnitude above
    // LONG_MAX saturates to LONG_MIN or LONG_MAX, matching strtol on the decimal path.
    if (errno == ERANGE || magnitude > static_cast<unsigned long>(LONG_MAX)) {
        value = negative ? LONG_MIN : LONG_MAX;
    } else {
        value = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    }
    return true;
}

}  // namespace

// A null name is printed as "(null)" rather than passed to %s.
[[noreturn]] static void unknown_variable(const char* name) {
    std::fprintf(stderr, "kestov_knob: '%s' is not a registered Knob\n", name ? name : "(null)");
    std::abort();
}

// Looks the variable up under the mutex; its text is read after releasing it.
static VarBase& registered_or_abort(const char* name) {
    VarBase* var = find(name ? std::string_view(name) : std::string_view());
    if (var == nullptr) unknown_variable(name);
    return *var;
}

VarBase::VarBase(std::string name) : name(std::move(name)) {}
VarBase::~VarBase() = default;

// Registering the same object again is accepted, while a second object under a taken name aborts.
// File, environment and set values are applied in that order, each pending entry is consumed, and
// the unclaimed file copy is dropped so that save_file writes only the variable's own value.
void register_var(VarBase& var) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const auto [slot, added] = s.variables.emplace(var.name, &var);
    if (!added && slot->second != &var) {
        std::fprintf(stderr, "kestov::knob: two Knobs are both named '%s'\n", var.name.c_str());
        std::abort();
    }
    var.registered = true;

    if (const auto file = s.pending_file.find(var.name); file != s.pending_file.end()) {
        var.assign(file->second, 1);
        s.pending_file.erase(file);
    }
    s.unregistered_file.erase(var.name);

    const std::string env = environment_name(s.prefix, var.name);
    if (config::present(env)) var.assign(config::text(env), 2);

    if (const auto set = s.pending_set.find(var.name); set != s.pending_set.end()) {
        var.assign(set->second, 2);
        s.pending_set.erase(set);
    }
}

// The slot is erased only when it points to this object, so unregistering a stale object leaves
// another registration of the name in place. A nonzero state_byte keeps the formatted value
// pending for a later registration.
void unregister_var(VarBase& var) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (var.state_byte != 0) s.pending_file[var.name] = var.format();
    if (const auto slot = s.variables.find(var.name); slot != s.variables.end() && slot->second == &var) {
        s.variables.erase(slot);
    }
    var.registered = false;
}

// The pointer is returned after the lock is released.
VarBase* find(std::string_view name) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const auto slot = s.variables.find(std::string(name));
    return slot == s.variables.end() ? nullptr : slot->second;
}

// For an unregistered name the value waits in pending_set, and a later call for the same name
// replaces it.
void set_arg(std::string_view name, std::string_view value) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (const auto slot = s.variables.find(std::string(name)); slot != s.variables.end()) {
        slot->second->assign(value, 2);
        return;
    }
    s.pending_set[std::string(name)] = std::string(value);
}

// An absent file is skipped silently, while one that is there but unread is reported. The key and
// value are split at the first '=', so "a = b = c" gives key "a" and value "b = c". A later line
// with the same unclaimed key replaces the earlier one.
void load_file(const char* path) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const player_file::ReadResult read = player_file::read(path, kMaxFileBytes);
    if (read.status == player_file::ReadStatus::not_loaded) {
        std::fprintf(stderr, "kestov::knob: %s: not read: %s\n", path, read.reason.c_str());
    }
    if (read.status != player_file::ReadStatus::loaded) return;
    std::istringstream file(read.bytes);
    std::string raw;
    while (std::getline(file, raw)) {
        const std::string_view line = strip(raw);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            std::fprintf(stderr, "kestov::knob: %s: ignoring line without '=': %.*s\n", path,
                         static_cast<int>(line.size()), line.data());
            continue;
        }
        const std::string key(strip(line.substr(0, equals)));
        const std::string value(strip(line.substr(equals + 1)));
        if (key.empty()) continue;
        if (const auto slot = s.variables.find(key); slot != s.variables.end()) {
            slot->second->assign(value, 1);
            continue;
        }
        s.pending_file[key] = value;
        s.unregistered_file[key] = value;
    }
}

// The entries are sorted by name. emplace keeps the registered variable's value when a name is
// also in unregistered_file. A single line break in any name or value refuses the whole save.
bool save_file(const char* path) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    std::map<std::string, std::string> lines;
    for (const auto& [name, var] : s.variables) lines.emplace(name, var->format());
    for (const auto& [name, value] : s.unregistered_file) lines.emplace(name, value);
    for (const auto& [name, value] : lines) {
        if (holds_line_break(name) || holds_line_break(value)) {
            std::fprintf(stderr, "kestov::knob: %s: not saved: '%s' has a line break in its %s\n", path,
                         printable(name).c_str(), holds_line_break(name) ? "name" : "value");
            return false;
        }
    }

    // A file that is there but cannot be read whole may hold entries this process never saw: it stays.
    const player_file::ReadResult old = player_file::read(path, kMaxFileBytes);
    if (old.status == player_file::ReadStatus::not_loaded) {
        std::fprintf(stderr, "kestov::knob: %s: not saved: the file there was not read: %s\n", path,
                     old.reason.c_str());
        return false;
    }
    std::string text = "# kestov::knob runtime configuration. Layers: default < this file < environment < --set.\n";
    for (const auto& [name, value] : lines) text += name + " = " + value + "\n";
    std::string error;
    // Each line is written as "name = value", the form that load_file strips back into key and
    // value.
    if (player_file::write(path, text, error)) return true;
    std::fprintf(stderr, "kestov::knob: %s: not saved: %s\n", path, error.c_str());
    return false;
}

// fn runs with the mutex held. Since std::mutex is not recursive, fn must not call any of this
// file's locking functions.
void enumerate(const std::function<void(VarBase&)>& fn) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    for (const auto& [name, var] : s.variables) fn(*var);
}

void set_prefix(std::string_view prefix) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.prefix = prefix;
}

// The view refers to the stored prefix and stays valid only until the next set_prefix or
// reset_for_test.
std::string_view prefix() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return s.prefix;
}

// Forgets every registration and pending value; the variable objects themselves are not touched.
void reset_for_test() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.prefix.clear();
    s.variables.clear();
    s.pending_file.clear();
    s.pending_set.clear();
    s.unregistered_file.clear();
}

namespace detail {

// Matching ignores case and surrounding space, so " Yes " is true. Empty text counts as false, and
// any other word fails so that the caller keeps its previous value.
bool parse(std::string_view text, bool& value) {
    std::string folded(strip(text));
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (folded.empty() || folded == "0" || folded == "no" || folded == "off" || folded == "false") {
        value = false;
        return true;
    }
    if (folded == "1" || folded == "on" || folded == "yes" || folded == "true") {
        value = true;
        return true;
    }
    return false;
}

bool parse(std::string_view text, long& value) {
    const std::string stripped(strip(text));
    if (stripped.empty()) return false;
    return parse_long_text(stripped, value);
}

// Empty text and trailing characters are rejected. An out-of-range input is accepted with whatever
// strtod returns.
bool parse(std::string_view text, double& value) {
    const std::string stripped(strip(text));
    if (stripped.empty()) return false;
    char* end = nullptr;
    const double parsed = std::strtod(stripped.c_str(), &end);
    if (*end != '\0') return false;
    value = parsed;
    return true;
}

bool parse(std::string_view text, std::string& value) {
    value = std::string(strip(text));
    return true;
}

std::string format(bool value) { return value ? "true" : "false"; }

std::string format(long value) { return std::to_string(value); }

std::string format(double value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    std::string out(buffer);
    if (out.find('.') == std::string::npos) return out;  // inf, nan
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

std::string format(const std::string& value) { return value; }

// The value is printed with an explicit length because a string_view need not be NUL-terminated.
void report_parse_failure(const std::string& name, std::string_view value) {
    std::fprintf(stderr, "kestov::knob: '%.*s' is not a valid value for '%s'; keeping the previous one\n",
                 static_cast<int>(value.size()), value.data(), name.c_str());
}

}  // namespace detail
}  // namespace kestov::knob

// An unparsable value returns the fallback folded to 0 or 1.
extern "C" int kestov_knob_flag(const char* name, int fallback) {
    const std::string& text = kestov::knob::registered_or_abort(name).text();
    bool value = false;
    if (!kestov::knob::detail::parse(text, value)) return fallback != 0 ? 1 : 0;
    return value ? 1 : 0;
}

// The pointer comes from the string that text() refers to, so it lasts only as long as that string
// is unchanged.
extern "C" const char* kestov_knob_text(const char* name) {
    return kestov::knob::registered_or_abort(name).text().c_str();
}

// Hexadecimal, octal and 0b binary are accepted. Out-of-range text saturates, and unparsable text
// gives the fallback.
extern "C" long kestov_knob_number(const char* name, long fallback) {
    const std::string& text = kestov::knob::registered_or_abort(name).text();
    long value = 0;
    return kestov::knob::detail::parse(text, value) ? value : fallback;
}
