// Process-wide, cached reader of environment variables.
//
// Every lookup goes through one name prefix (empty unless set) and one cache: the first read of a variable asks
// the process environment, later reads of the same name return the remembered answer until reset_cache() or a
// prefix change. All functions are thread-safe.
//
// References and views handed out here stay valid for the life of the process: the texts are kept in a pool that
// is never freed (it holds each distinct text once), so a reset or a prefix change on another thread never leaves
// a caller holding freed memory. After a reset the reference still shows the old text; read again to see the new.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestov::config {

// Cached value of prefix + name; empty when unset.
const std::string& text(std::string_view name);
// Whether prefix + name was set when it was first read.
bool present(std::string_view name);
// False when unset; false for "0", "false", "no", "off" in any ASCII case; true otherwise (the empty value too).
bool flag(std::string_view name);
// The cached value as a C integer (decimal, 0x hex, 0b binary, leading-0 octal, optional sign and leading white
// space, trailing text ignored, saturating at the long range), or `fallback` when empty or nothing converts.
long number(std::string_view name, long fallback);

// Replaces the prefix; a change clears the cache and re-reads the debug channels from the environment.
void set_prefix(std::string_view prefix);
std::string_view prefix();
// Forgets every cached value, then re-reads the debug channels from the environment.
void reset_cache();

// Full name of the debug-channel variable: the override when non-empty, else prefix + "KESTOV_DEBUG".
void set_channel_env(std::string_view full_name);
std::string channel_env();
// Full name of the log-file variable: the override when non-empty, else prefix + "KESTOV_LOG_FILE".
void set_log_file_env(std::string_view full_name);
std::string log_file_env();

// Cached values of the variables named by channel_env() and log_file_env() (names used as they are).
const std::string& channel_list();
const std::string& log_file_path();

// The live environment entries (NAME=VALUE) that begin with the prefix, sorted; bypasses the cache.
std::vector<std::string> active();

}  // namespace kestov::config
