// The game's own log: leveled, categorised messages to a sink (standard error
// by default), a per-thread capture, and the signal-safe report writer used by
// crash reports and the frame watchdog.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    TOLVERCAST_LOG_TRACE = 0,
    TOLVERCAST_LOG_DEBUG = 1,
    TOLVERCAST_LOG_INFO = 2,
    TOLVERCAST_LOG_WARNING = 3,
    TOLVERCAST_LOG_ERROR = 4,
};

// Receives every enabled message that is not captured. The message has no
// trailing line break.
typedef void (*tolvercast_log_sink)(void* context, int level, const char* category, const char* message);

// Writes one message; a null category is written as "app".
void tolvercast_log_write(int level, const char* category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void tolvercast_log_write_va(int level, const char* category, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

void tolvercast_log_set_level(int level);
int tolvercast_log_level(void);
// A null sink restores the default sink ("%s: %s: %s\n" to standard error).
void tolvercast_log_configure(int level, tolvercast_log_sink sink, void* context);
// Gives one category its own minimum level; 0 for a bad name or a full table.
int tolvercast_log_set_category_level(const char* name, int level);
int tolvercast_log_is_enabled(int level, const char* category);
void tolvercast_log_flush(void);

// Diverts the calling thread's messages into the buffer (one line feed after
// each, as room allows). Refused while a capture is active on this thread.
int tolvercast_log_capture_begin(char* buffer, size_t capacity);
// Ends the calling thread's capture; returns the bytes captured.
size_t tolvercast_log_capture_end(void);

// Signal-safe writer: every report line goes to standard error and, when one
// is open, to the signal file (appended). 0 with errno set when the file cannot be opened.
int tolvercast_log_signal_file(const char* path);
int tolvercast_log_signal_fd(void);
// "error: signal: " + message + " $XXXXXXXX" per value + line feed, at most
// 256 bytes; no allocation, no formatting library.
void tolvercast_log_signal_hex(const char* message, const uint32_t* values, size_t count);
// Writes raw bytes to standard error and the signal file (signal-safe).
void tolvercast_log_signal_write(const char* bytes, size_t length);
// One plain message as the default sink writes it, from a signal handler: the same enable test,
// the line built on the stack and written with write() to standard error only. Nothing when
// another sink is installed (it might not be signal-safe) or a capture is active.
void tolvercast_log_signal_message(int level, const char* category, const char* message);

}  // extern "C"
