// The game's settings: one flat JSON object in tolvercast.json (or the file
// named by TOLVERCAST_CONFIG), environment variables TOLVERCAST_<KEY> and
// runtime overrides. A key is looked up in the environment, then the
// overrides, then the file, then the caller's default. The file's text is kept
// as it is and walked by its structure on each lookup (config_text.h); a
// write-back replaces one member's value in that text and the file whole.
// Safe to call from any thread.
#pragma once

#include <cstddef>

extern "C" {

// Reads the file once per process (later calls do nothing) and applies log_level. A damaged file, one a
// write-back could not merge into without losing some of it (config_text::unmergeable), sets nothing: an error
// line says so, and write-backs leave it as it is.
void pc_config_load(void);

int pc_cfg_int(const char* key, int default_value);
int pc_cfg_bool(const char* key, int default_value);
// 1 when the key is set anywhere: the value goes into the buffer as text and
// *source (when not null) names where it came from: "env", "repl" or "json".
// 0 when unset: the buffer is emptied and *source is "default".
int pc_cfg_show(const char* key, char* buffer, size_t size, const char** source);
// 1 when set; when unset copies the default ("" for null) and returns 0.
int pc_cfg_string(const char* key, const char* default_value, char* buffer, size_t size);
// The value read as a TCP port as app/port_word.h reads one (decimal digits, "080" is 80): the
// port, 1 to 65535; 0 when unset, empty or a whole number of 0 or below (off); -1 when it names no
// port, a quoted number in the file included. `shown` (when not null) gets the value as it is
// written, a file value's quotes kept, for a line that names it.
int pc_cfg_port(const char* key, char* shown, size_t size);
// Sets, replaces or (null value) removes a runtime override. At most 32
// overrides; keys and values are cut to 47 characters.
void pc_cfg_set(const char* key, const char* value);
// Writes key = json_value (true, false, a number or a quoted JSON string) into
// the file and makes it effective at once as an override. The key is merged
// into the file as it is when written (other keys, a second copy's changes and
// hand edits stay); a file there that cannot be taken, or a result over the
// 1 MiB read cap, is left alone. Once the player-file writer is started
// (app/file_writer.h) the write runs there and this returns 0, a failure being
// told by the writer's log line and notice; before, it runs at once and
// returns 0, or -1 when the file could not be written (or the writer refused
// it: the game is ending). Either way the file-only lookups keep the old text
// on failure and the override still takes effect.
int pc_cfg_persist(const char* key, const char* json_value);

int pc_modern_kb(void);
int pc_modern_pad(void);
int pc_modern_touch(void);
int pc_modern_any(void);
// 0 automatic, 1 vanilla, 2 the native sprite renderer (setting "renderer").
int pc_render_mode(void);

// The same lookups in the file alone.
int pc_config_int(const char* key, int default_value);
int pc_config_bool(const char* key, int default_value);
int pc_config_str(const char* key, char* buffer, size_t size);

// The documented keys with their help texts.
int pc_cfg_count(void);
const char* pc_cfg_key(int index);
const char* pc_cfg_desc(int index);

}  // extern "C"
