// Preloaded into the program by the tests of a full disk: while the file FULL_DISK_FLAG names exists, every write
// into a player file's temporary (a name holding ".kestov-partial-") fails with ENOSPC, as on a disk without room.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*write_call)(int, const void*, size_t);

static int disk_is_full(int fd) {
    const char* flag = getenv("FULL_DISK_FLAG");
    if (flag == NULL || access(flag, F_OK) != 0) return 0;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    return strstr(target, ".kestov-partial-") != NULL;
}

ssize_t write(int fd, const void* data, size_t size) {
    if (disk_is_full(fd)) {
        errno = ENOSPC;
        return -1;
    }
    void* found = dlsym(RTLD_NEXT, "write");
    write_call call = NULL;
    memcpy(&call, &found, sizeof call);
    return call(fd, data, size);
}
