// The signal-safe half of the game log: plain write() calls on stack buffers,
// so crash and watchdog reports can be written from inside a signal handler.
#include "app/game_log.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>

namespace {

constexpr size_t kLineSize = 256;
constexpr char kPrefix[] = "error: signal: ";
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::atomic<int> s_signal_fd{-1};

void write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

// Appends to a fixed line; text past its end is dropped.
struct LineBuilder {
    char bytes[kLineSize];
    size_t length = 0;

    void put(char c) {
        if (length < kLineSize) bytes[length++] = c;
    }
    void put(const char* text) {
        while (*text != '\0') put(*text++);
    }
};

}  // namespace

extern "C" {

int tolvercast_log_signal_file(const char* path) {
    if (path == nullptr) return 0;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const int previous = s_signal_fd.exchange(fd);
    if (previous >= 0) ::close(previous);
    return 1;
}

int tolvercast_log_signal_fd(void) { return s_signal_fd.load(); }

void tolvercast_log_signal_write(const char* bytes, size_t length) {
    write_all(STDERR_FILENO, bytes, length);
    const int fd = s_signal_fd.load();
    if (fd >= 0) write_all(fd, bytes, length);
}

void tolvercast_log_signal_hex(const char* message, const uint32_t* values, size_t count) {
    LineBuilder line;
    line.put(kPrefix);
    if (message != nullptr) line.put(message);
    if (values != nullptr) {
        for (size_t i = 0; i < count; ++i) {
            line.put(' ');
            line.put('$');
            for (int shift = 28; shift >= 0; shift -= 4) line.put(kHexDigits[(values[i] >> shift) & 0xF]);
        }
    }
    line.put('\n');  // dropped when the line is already full
    tolvercast_log_signal_write(line.bytes, line.length);
}

}  // extern "C"
