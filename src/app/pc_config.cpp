// Settings store: the file's text, the runtime overrides and the lookups.
// One mutex guards the text and the overrides, so a write-back on a control
// worker never frees text that the game or main thread is scanning. Nothing
// logs while holding it. A write-back takes effect at once as an override; the
// file is changed by the player-file writer (off the frame once it is started):
// the keys not on disk yet (a failed write keeps them for the next) are merged
// into the file as it is then, in one write, under the lock every copy of the
// program takes, so a second copy's change or a hand edit is kept, and a run of
// changes waits for one write.
#include "app/pc_config.h"

#include <strings.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config_text.h"
#include "app/file_writer.h"
#include "app/game_log.h"
#include "app/port_word.h"
#include "kestov/player_file.hpp"

namespace {

constexpr std::size_t kMaxFileBytes = 1048576;
constexpr int kMaxOverrides = 32;
constexpr size_t kOverrideField = 48;
constexpr size_t kEnvNameSize = 96;
constexpr size_t kPersistedValueMax = 63;
constexpr char kEmptyObject[] = "{\n}\n";
constexpr char kNulReason[] = "it holds a NUL byte";

struct Override {
    char key[kOverrideField];
    char value[kOverrideField];
};

// What the settings file was at load: a file that is there but was not taken whole is never written over.
using FileState = kestov::player_file::ReadStatus;

// Keys and their JSON values to merge into the file, in the order of their first change.
using Edits = std::vector<std::pair<std::string, std::string>>;

struct ConfigStore {
    std::mutex mutex;
    std::mutex write_mutex;  // taken before mutex, never while holding it
    bool loaded = false;
    bool has_text = false;
    FileState file_state = FileState::absent;
    std::string text;
    Override overrides[kMaxOverrides] = {};
    int override_count = 0;
};

// Never destroyed: lookups may still come from other threads during exit.
ConfigStore& store() {
    static ConfigStore* s = new ConfigStore;
    return *s;
}

enum class Source { env, override_value, file };

const char* source_word(Source source) {
    switch (source) {
    case Source::env: return "env";
    case Source::override_value: return "repl";
    case Source::file: return "json";
    }
    return "default";
}

std::string config_path() {
    const char* named = std::getenv("TOLVERCAST_CONFIG");
    return named != nullptr && named[0] != '\0' ? named : "tolvercast.json";
}

const char* environment_value(const char* key) {
    char name[kEnvNameSize] = "TOLVERCAST_";
    size_t n = std::strlen(name);
    for (const char* p = key; *p != '\0' && n + 1 < sizeof name; ++p) {
        name[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    name[n] = '\0';
    return std::getenv(name);
}

void copy_cut(char* field, const char* text) {
    std::strncpy(field, text, kOverrideField - 1);
    field[kOverrideField - 1] = '\0';
}

// Keys are compared as stored: cut to 47 characters.
bool same_key(const char* stored, const char* key) {
    char cut[kOverrideField];
    copy_cut(cut, key);
    return std::strcmp(stored, cut) == 0;
}

int find_override(const ConfigStore& s, const char* key) {
    for (int i = 0; i < s.override_count; ++i) {
        if (same_key(s.overrides[i].key, key)) return i;
    }
    return -1;
}

// Finds the key and hands its raw text to use(), still under the lock for
// the override and file cases; use() must not log or look up settings.
template <typename Use>
bool lookup(const char* key, bool file_only, Use&& use) {
    if (key == nullptr) return false;
    if (!file_only) {
        if (const char* env = environment_value(key)) {
            use(Source::env, env);
            return true;
        }
    }
    ConfigStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!file_only) {
        const int index = find_override(s, key);
        if (index >= 0) {
            use(Source::override_value, s.overrides[index].value);
            return true;
        }
    }
    if (s.has_text) {
        if (const std::optional<std::string_view> value = config_text::find_value(s.text, key)) {
            const std::string raw(*value);
            use(Source::file, raw.c_str());
            return true;
        }
    }
    return false;
}

int to_int(const char* text) {
    const long value = std::strtol(text, nullptr, 0);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int to_bool(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (std::strncmp(text, "true", 4) == 0) return 1;
    if (std::strncmp(text, "false", 5) == 0) return 0;
    return std::strtol(text, nullptr, 0) != 0 ? 1 : 0;
}

void copy_text(Source source, const char* raw, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    if (source == Source::file) {
        config_text::copy_value(raw, buffer, size);
        return;
    }
    std::snprintf(buffer, size, "%s", raw);
}

int lookup_int(const char* key, int default_value, bool file_only) {
    int result = default_value;
    lookup(key, file_only, [&](Source, const char* raw) { result = to_int(raw); });
    return result;
}

int lookup_bool(const char* key, int default_value, bool file_only) {
    int result = default_value;
    lookup(key, file_only, [&](Source, const char* raw) { result = to_bool(raw); });
    return result;
}

// The value as text and where it came from; an empty text and "default"
// when unset.
int lookup_text(const char* key, bool file_only, char* buffer, size_t size, const char** source) {
    const bool found = lookup(key, file_only, [&](Source from, const char* raw) {
        copy_text(from, raw, buffer, size);
        if (source != nullptr) *source = source_word(from);
    });
    if (!found) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        if (source != nullptr) *source = "default";
    }
    return found ? 1 : 0;
}

void apply_log_level() {
    char word[16];
    pc_cfg_string("log_level", "info", word, sizeof word);
    int level = TOLVERCAST_LOG_INFO;
    bool known = true;
    if (strcasecmp(word, "trace") == 0) {
        level = TOLVERCAST_LOG_TRACE;
    } else if (strcasecmp(word, "debug") == 0) {
        level = TOLVERCAST_LOG_DEBUG;
    } else if (strcasecmp(word, "warning") == 0 || strcasecmp(word, "warn") == 0) {
        level = TOLVERCAST_LOG_WARNING;
    } else if (strcasecmp(word, "error") == 0) {
        level = TOLVERCAST_LOG_ERROR;
    } else if (strcasecmp(word, "info") != 0) {
        known = false;
    }
    tolvercast_log_set_level(level);
    if (!known) tolvercast_log_write(TOLVERCAST_LOG_WARNING, "config", "unknown log_level '%s'; using info", word);
}

// Why a write-back would lose some of the file, or null: the lookups end the text at a NUL byte, and a text that
// opens no object or never closes it has nowhere to take a key.
const char* unmergeable(const std::string& bytes) {
    if (bytes.find('\0') != std::string::npos) return kNulReason;
    return config_text::unmergeable(bytes);
}

// Reads the whole file through the player-file reader: never a FIFO or device, never more than 1 MiB. A damaged
// file (one a write-back cannot merge into) sets nothing: read in part, it would set what the player never meant.
FileState read_file(const std::string& path, std::string& text, std::string& reason, bool& damaged) {
    kestov::player_file::ReadResult read = kestov::player_file::read(path, kMaxFileBytes);
    const char* why = read.status == FileState::loaded ? unmergeable(read.bytes) : nullptr;
    if (why != nullptr) {
        reason = why;
        damaged = why != kNulReason;
        // What stands before a NUL byte is still read.
        if (!damaged) text = read.bytes.c_str();
        return FileState::not_loaded;
    }
    reason = std::move(read.reason);
    text = std::move(read.bytes);
    return read.status;
}

// Merges the keys into the file as it is now; the text in memory becomes what the file then holds.
bool write_keys(const std::string& path, const Edits& edits, std::chrono::steady_clock::time_point give_up_by,
                std::string& error) {
    ConfigStore& s = store();
    const std::lock_guard<std::mutex> writing(s.write_mutex);
    std::string written;
    const bool ok = kestov::player_file::update(
        path, kMaxFileBytes,
        [&](const kestov::player_file::ReadResult& now, std::string& next, std::string& why) {
            if (const char* damage = unmergeable(now.bytes)) {
                why = std::string("left alone, ") + damage;
                return false;
            }
            next = now.bytes.empty() ? kEmptyObject : now.bytes;
            for (const auto& [key, value] : edits) next = config_text::with_entry(next, key.c_str(), value);
            written = next;
            return true;
        },
        error, give_up_by);
    if (ok) {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.text = std::move(written);
        s.has_text = true;
        s.file_state = FileState::loaded;
    }
    return ok;
}

struct DocumentedKey {
    const char* key;
    const char* help;
};

constexpr DocumentedKey kDocumentedKeys[] = {
    {"modern_controls", "legacy: default for BOTH per-device modern flags (bool)"},
    {"modern_controls_keyboard", "modern controls on the keyboard: X=interact, jump button (bool)"},
    {"modern_controls_controller", "modern controls on the controller (bool)"},
    {"interact_extend", "extra horizontal pickup/interact reach, px (0 = vanilla)"},
    {"widescreen", "widescreen output width, px (0 = native 352)"},
    {"widescreen_mode", "widescreen preset: disabled | 16:9 | ultrawide | auto (window aspect)"},
    {"renderer", "frame renderer: vanilla (Amiga blit) | tolren (sprite-based, native; hosts widescreen+effects)"},
    {"log_level", "minimum process log level: trace | debug | info | warning | error"},
    {"no_pace",
     "run frames at full host speed instead of pacing to 50Hz; the game's frame sequence is unchanged (bool, for "
     "differential runs)"},
    {"present", "present backend: sdl (software) | vulkan (TolRen VK per-sprite GPU renderer; tolren only)"},
    {"fx_ambient", "GPU effect (Hardware): ambient darkness vignette (bool)"},
    {"fx_shadow", "GPU effect (Hardware): drop shadow behind characters (bool)"},
    {"update_check", "ask the release service for the latest version once a launch (bool)"},
};
constexpr int kDocumentedKeyCount = static_cast<int>(sizeof kDocumentedKeys / sizeof kDocumentedKeys[0]);

}  // namespace

extern "C" {

void pc_config_load(void) {
    ConfigStore& s = store();
    const std::string path = config_path();
    std::string reason;
    bool damaged = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.loaded) return;
        s.loaded = true;
        std::string text;
        s.file_state = read_file(path, text, reason, damaged);
        // An empty file holds nothing to look up; one cut at a NUL byte still answers from its text.
        if (!text.empty()) {
            s.text = std::move(text);
            s.has_text = true;
        }
    }
    // A file that is there but not used whole says so once; a write-back later says again why it stays.
    if (damaged) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "config",
                             "%s is damaged (%s): none of its settings are used, and the file is never written over "
                             "(a changed setting lasts until the game ends)",
                             path.c_str(), reason.c_str());
    } else if (reason == "not a regular file") {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "config", "not a regular file, ignored: %s", path.c_str());
    } else if (reason == kNulReason) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "config",
                             "%s holds a NUL byte: only the text before it is read, and the file is never "
                             "written over (a changed setting lasts until the game ends)",
                             path.c_str());
    } else if (reason.starts_with("larger than")) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "config", "%s not loaded (%s); its settings are not used",
                             path.c_str(), reason.c_str());
    } else if (s.file_state == FileState::not_loaded) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "config", "cannot read complete file %s: %s", path.c_str(),
                             reason.c_str());
    }
    apply_log_level();
    if (s.file_state == FileState::loaded && s.has_text) {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "config", "loaded %s", path.c_str());
    }
}

int pc_cfg_int(const char* key, int default_value) { return lookup_int(key, default_value, false); }

int pc_cfg_bool(const char* key, int default_value) { return lookup_bool(key, default_value, false); }

int pc_cfg_show(const char* key, char* buffer, size_t size, const char** source) {
    return lookup_text(key, false, buffer, size, source);
}

int pc_cfg_port(const char* key, char* shown, size_t size) {
    // Whole, however long: a value cut short could read as another number.
    std::string text;
    bool quoted = false;
    lookup(key, false, [&](Source from, const char* raw) {
        quoted = from == Source::file && raw[0] == '"';
        text.assign(std::strlen(raw) + 1, '\0');
        copy_text(from, raw, text.data(), text.size());
        text.resize(std::strlen(text.c_str()));
    });
    if (shown != nullptr && size > 0) std::snprintf(shown, size, quoted ? "\"%s\"" : "%s", text.c_str());
    // A quoted number is a JSON string, as the integer lookups read it too: not a port.
    if (quoted) return -1;
    if (text.empty()) return 0;
    const port_word::Reading reading = port_word::read(text.c_str());
    switch (reading.kind) {
    case port_word::Kind::port: return reading.port;
    case port_word::Kind::off: return 0;
    case port_word::Kind::none: break;
    }
    return -1;
}

int pc_cfg_string(const char* key, const char* default_value, char* buffer, size_t size) {
    if (pc_cfg_show(key, buffer, size, nullptr)) return 1;
    if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "%s", default_value != nullptr ? default_value : "");
    return 0;
}

void pc_cfg_set(const char* key, const char* value) {
    if (key == nullptr) return;
    ConfigStore& s = store();
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const int index = find_override(s, key);
        if (index >= 0 && value != nullptr) {
            copy_cut(s.overrides[index].value, value);
            changed = true;
        } else if (index >= 0) {
            s.overrides[index] = s.overrides[s.override_count - 1];
            --s.override_count;
            changed = true;
        } else if (value != nullptr && s.override_count < kMaxOverrides) {
            Override& entry = s.overrides[s.override_count++];
            copy_cut(entry.key, key);
            copy_cut(entry.value, value);
            changed = true;
        }
    }
    if (changed && same_key("log_level", key)) apply_log_level();
}

int pc_cfg_persist(const char* key, const char* json_value) {
    if (key == nullptr || json_value == nullptr) return -1;
    pc_config_load();
    const std::string value = config_text::sanitized_value(json_value);
    const std::string path = config_path();
    const std::string name = key;
    // Effective at once, whenever the file is written.
    pc_cfg_set(key, config_text::plain_value(value, kPersistedValueMax).c_str());
    // Every change of the file not on disk yet goes in its next write: one whose write failed stays for the next.
    const pc_file_write_outcome outcome =
        pc_file_writer_edit(path, name, std::make_shared<const std::string>(value),
                            [path](const pc_file_edits& pending, const pc_file_write_try& attempt) {
                                Edits edits;
                                for (const pc_file_edit& edit : pending)
                                    edits.emplace_back(edit.key, pc_file_edit_value<std::string>(edit));
                                std::string error;
                                if (write_keys(path, edits, attempt.give_up_by, error)) return true;
                                tolvercast_log_write(attempt.told() ? TOLVERCAST_LOG_ERROR : TOLVERCAST_LOG_DEBUG,
                                                     "config", "cannot write %s: %s", path.c_str(), error.c_str());
                                if (attempt.toast()) pc_file_writer_notice_failure("setting");
                                return false;
                            });
    // Queued: a failure is told by the writer's log line and notice.
    return outcome == pc_file_write_outcome::queued || outcome == pc_file_write_outcome::written ? 0 : -1;
}

int pc_modern_kb(void) { return pc_cfg_bool("modern_controls_keyboard", pc_cfg_bool("modern_controls", 0)); }

int pc_modern_pad(void) { return pc_cfg_bool("modern_controls_controller", pc_cfg_bool("modern_controls", 0)); }

int pc_modern_touch(void) { return pc_cfg_bool("modern_controls_touch", pc_cfg_bool("modern_controls", 0)); }

int pc_modern_any(void) { return pc_modern_kb() || pc_modern_pad() || pc_modern_touch() ? 1 : 0; }

int pc_render_mode(void) {
    static std::atomic<bool> s_warned{false};
    char word[64];
    pc_cfg_string("renderer", "", word, sizeof word);
    if (word[0] == '\0') return 0;
    if (strcasecmp(word, "tolren") == 0) return 2;
    if (strcasecmp(word, "vanilla") == 0) return 1;
    if (!s_warned.exchange(true)) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "render", "unknown renderer '%s' (use vanilla|tolren); using auto",
                             word);
    }
    return 0;
}

int pc_config_int(const char* key, int default_value) { return lookup_int(key, default_value, true); }

int pc_config_bool(const char* key, int default_value) { return lookup_bool(key, default_value, true); }

int pc_config_str(const char* key, char* buffer, size_t size) { return lookup_text(key, true, buffer, size, nullptr); }

int pc_cfg_count(void) { return kDocumentedKeyCount; }

const char* pc_cfg_key(int index) {
    return index >= 0 && index < kDocumentedKeyCount ? kDocumentedKeys[index].key : nullptr;
}

const char* pc_cfg_desc(int index) {
    return index >= 0 && index < kDocumentedKeyCount ? kDocumentedKeys[index].help : nullptr;
}

}  // extern "C"
