// A forked child that holds a write lease on a file: while it does, any other open of the file without waiting
// fails, while its status and size stay readable. So a test can tell whether a file was opened at all.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

class LeaseHolder {
public:
    explicit LeaseHolder(const std::filesystem::path& file) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            ::signal(SIGIO, SIG_IGN);  // the lease-break notice
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            const char held = (fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) ? 1 : 0;
            (void)!::write(ready[1], &held, 1);
            char byte;
            (void)!::read(release_[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char held = 0;
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~LeaseHolder() {
        ::close(release_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    bool held() const { return held_; }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};
