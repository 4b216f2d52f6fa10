#include "images/disk_boot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "app/game_log.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace {

struct DiskFile {
    int fd = -1;
    uint32_t size = 0;
};

DiskFile s_disks[kDiskCount];

DiskFile* disk_slot(int disk) {
    if (disk < 1 || disk > kDiskCount || s_disks[disk - 1].fd < 0) return nullptr;
    return &s_disks[disk - 1];
}

}  // namespace

int disk_boot_open(const char* const* paths, int count) {
    disk_boot_close();
    if (paths == nullptr || count < 1) return -1;
    int opened = 0;
    for (int i = 0; i < count && i < kDiskCount; ++i) {
        if (paths[i] == nullptr) continue;
        // Non-blocking so a named pipe is refused below instead of waiting for a writer; reads
        // of regular files are not affected.
        int fd = open(paths[i], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) {
            tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk", "cannot open %s", paths[i]);
            continue;
        }
        // Offsets are 32-bit: anything past 4 GiB is out of reach anyway.
        const uint32_t size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
        s_disks[i] = {fd, size};
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "disk", "opened[%d] '%s' size=%u", i, paths[i], size);
        ++opened;
    }
    return opened > 0 ? 0 : -1;
}

void disk_boot_close(void) {
    for (DiskFile& disk : s_disks) {
        if (disk.fd >= 0) close(disk.fd);
        disk = {};
    }
}

int disk_boot_load(int disk, uint32_t offset, uint32_t dest, uint32_t len) {
    const DiskFile* file = disk_slot(disk);
    if (file == nullptr) return -1;
    if (offset >= file->size) return 0;
    if (len > file->size - offset) len = file->size - offset;
    if (uint64_t{dest} + len > kRtGuestRamSize || g_mem == nullptr) return -1;

    uint32_t done = 0;
    while (done < len) {
        const ssize_t got = pread(file->fd, g_mem + dest + done, len - done, static_cast<off_t>(offset) + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a file cut short since it was opened: what was read counts
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int>(done);
}
