// Preloaded into the program by the tests of a slow disk: every fsync and fdatasync waits SLOW_FSYNC_MS
// milliseconds first, then does the real call.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef int (*sync_call)(int);

static void wait_as_a_slow_disk(void) {
    const char* text = getenv("SLOW_FSYNC_MS");
    if (text == NULL) return;
    const long ms = strtol(text, NULL, 10);
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

static sync_call real_call(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    sync_call call = NULL;
    memcpy(&call, &found, sizeof call);
    return call;
}

int fsync(int fd) {
    wait_as_a_slow_disk();
    return real_call("fsync")(fd);
}

int fdatasync(int fd) {
    wait_as_a_slow_disk();
    return real_call("fdatasync")(fd);
}
