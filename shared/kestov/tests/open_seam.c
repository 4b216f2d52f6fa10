// A seam in open() for the test program that links it: armed with a path, the next open of that path first renames
// another file over it, as another process could between a writer's check of the path and its open. Every open of
// the program goes through here (the system call itself does the opening), so the module under test needs no hook.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include "open_seam.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static char s_target[4096];
static char s_swap_in[4096];
static int s_armed;

void open_seam_arm(const char* target, const char* swap_in) {
    snprintf(s_target, sizeof s_target, "%s", target);
    snprintf(s_swap_in, sizeof s_swap_in, "%s", swap_in);
    s_armed = 1;
}

int open_seam_armed(void) { return s_armed; }

static int seam_open(const char* path, int flags, mode_t mode) {
    if (s_armed && path != NULL && strcmp(path, s_target) == 0) {
        s_armed = 0;
        (void)rename(s_swap_in, path);
    }
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

static mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, unsigned) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return seam_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return seam_open(path, flags, mode);
}

// What a fortified build calls when the flags are not known at compile time.
int __open_2(const char* path, int flags);
int __open_2(const char* path, int flags) { return seam_open(path, flags, 0); }
int __open64_2(const char* path, int flags);
int __open64_2(const char* path, int flags) { return seam_open(path, flags, 0); }
