/*
 * Replaces a file's whole contents. The new text is written into a temporary file, which is
 * synced, closed and then renamed over the target, so the target keeps its old text if any step
 * fails. On every failure after the temporary exists, the temporary is unlinked. write_file_whole
 * chooses a unique temporary name with mkostemp and reports only success or failure.
 * write_file_whole_through takes a named temporary and returns the step that failed.
 */
#include "app/whole_file.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

// write may write fewer bytes than asked, so the loop continues from done. EINTR is retried, and a
// return of 0 counts as failure so the loop cannot spin forever.
bool write_all(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Writes, syncs and closes fd, then renames temporary over path; removes temporary on failure.
WholeFileStep finish(int fd, const std::string& temporary, const std::string& path, const std::string& text) {
    bool ok = write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    // close is called even after a failed write or sync, and its own error also fails the step.
    ok = ::close(fd) == 0 && ok;
    WholeFileStep step = ok ? WholeFileStep::written : WholeFileStep::writing;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) step = WholeFileStep::renaming;
    if (step != WholeFileStep::written) ::unlink(temporary.c_str());
    return step;
}

}  // namespace

bool write_file_whole(const std::string& path, const std::string& text) {
    // The temporary is created beside path, so the rename happens within the same file system.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    return finish(fd, temporary, path, text) == WholeFileStep::written;
}

WholeFileStep write_file_whole_through(const std::string& path, const std::string& temporary, const std::string& text) {
    // O_TRUNC empties a stale temporary, and mode 0666 is masked by the umask.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return WholeFileStep::opening;
    return finish(fd, temporary, path, text);
}
