/*
 * Holds the game's disk image files open in a static table, one slot per disk. `disk_boot_open`
 * fills the table, closing whatever was open before, and logs missing, unreadable, empty or short
 * disks. Problems with Disk.4 are logged as warnings only. `disk_boot_check_boot_images` then
 * checks that Disk.1 holds the headers and streams of both crunched boot images. `disk_boot_load`
 * copies file bytes into guest memory, and `disk_boot_close` resets every slot.
 */
#include "images/disk_boot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "app/game_log.h"
#include "images/atn_decrunch.h"
#include "images/overlay_sets.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace {

// `named` is set even when the open fails. This lets the path lookup and the boot check tell a
// disk that was not given from one that did not open. An `fd` of -1 means the file is not open.
struct DiskFile {
    int fd = -1;
    uint32_t size = 0;
    std::string path;  // as given, kept for the messages that name the file
    bool named = false;
};

DiskFile s_disks[kDiskCount];

// Disk.4 holds only extra worlds: the game runs without it.
constexpr int kOptionalDisk = 4;

// Null when the disk number is out of range or its file is not open, so loads from those disks
// fail.
DiskFile* disk_slot(int disk) {
    if (disk < 1 || disk > kDiskCount || s_disks[disk - 1].fd < 0) return nullptr;
    return &s_disks[disk - 1];
}

int problem_level(int disk) { return disk == kOptionalDisk ? TOLVERCAST_LOG_WARNING : TOLVERCAST_LOG_ERROR; }

// Opens a disk image for reading: the descriptor, or -1 with why not in `why`. Non-blocking, so
// a named pipe is refused below instead of waiting for a writer; reads of regular files are not
// affected.
int open_image(const char* path, struct stat& st, const char*& why) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    // A file that is rejected has its descriptor closed here, so only accepted files keep an open
    // descriptor.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "it is a folder, not a disk image file" : "it is not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to len bytes at offset: the count read, short when the file ends first (errno 0) or a
// read fails (errno set).
uint32_t read_at(int fd, uint32_t offset, uint8_t* out, uint32_t len) {
    // Loops over short reads and retries reads interrupted by a signal. The offset is widened to
    // `off_t` before adding, so offset plus progress cannot wrap at 32 bits.
    uint32_t done = 0;
    while (done < len) {
        const ssize_t got = pread(fd, out + done, len - done, static_cast<off_t>(offset) + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = 0;
            break;
        }
        done += static_cast<uint32_t>(got);
    }
    return done;
}

}  // namespace

// Slots past `count` are treated as not given. A missing Disk.1 is not logged here, because
// `disk_boot_check_boot_images` reports it. Returns 0 when at least one disk opened and -1
// otherwise.
int disk_boot_open(const char* const* paths, int count) {
    disk_boot_close();
    if (paths == nullptr || count < 1) return -1;
    int opened = 0;
    for (int i = 0; i < kDiskCount; ++i) {
        const int disk = i + 1;
        const char* path = i < count ? paths[i] : nullptr;
        if (path == nullptr) {
            if (disk != kOptionalDisk && disk != 1) {
                tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk",
                                     "no Disk.%d given: the game needs Disk.1, Disk.2 and Disk.3", disk);
            }
            continue;
        }
        // The path and `named` are recorded before the open, so a failed open still keeps the name
        // for later messages.
        s_disks[i].path = path;
        s_disks[i].named = true;
        struct stat st {};
        const char* why = "";
        const int fd = open_image(path, st, why);
        if (fd < 0) {
            tolvercast_log_write(problem_level(disk), "disk", "cannot open %s: %s (Disk.%d)", path, why, disk);
            continue;
        }
        // Offsets are 32-bit: anything past 4 GiB is out of reach anyway.
        const uint32_t size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
        s_disks[i].fd = fd;
        s_disks[i].size = size;
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "disk", "opened[%d] '%s' size=%u", i, path, size);
        if (size == 0) {
            tolvercast_log_write(problem_level(disk), "disk", "Disk.%d %s is empty: nothing can be read from it", disk,
                                 path);
        } else if (disk != 1 && disk != kOptionalDisk && size < kWholeDiskBytes) {
            tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk",
                                 "Disk.%d %s is too short: %u bytes, and the game reads it as a whole disk of %u bytes",
                                 disk, path, size, kWholeDiskBytes);
        }
        ++opened;
    }
    return opened > 0 ? 0 : -1;
}

const char* disk_boot_path(int disk) {
    if (disk < 1 || disk > kDiskCount || !s_disks[disk - 1].named) return nullptr;
    return s_disks[disk - 1].path.c_str();
}

// Checks each image in the same order: the header fits in the file, the header reads in full, its
// magic is known, its stream is no longer than the image set reads, and the file holds the whole
// stream. The first failure logs a message and returns -1.
int disk_boot_check_boot_images(void) {
    const DiskFile& disk = s_disks[0];
    if (!disk.named) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk", "no Disk.1 given: the game starts from it");
        return -1;
    }
    const char* path = disk.path.c_str();
    if (disk.fd < 0) {
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk", "Disk.1 %s did not open: the game starts from it", path);
        return -1;
    }
    if (disk.size == 0) return -1;  // said when it opened
    static const struct {
        const char* name;
        uint32_t offset;
        uint32_t read_bytes;  // what its image set reads: the whole stream must lie inside
    } kImages[] = {
        {"boot image", kMainImageDiskOffset, kMainImageDiskBytes},
        {"title image", kTitleImageDiskOffset, kTitleImageDiskBytes},
    };
    for (const auto& image : kImages) {
        if (disk.size < uint64_t{image.offset} + kAtnHeaderBytes) {
            tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk",
                                 "Disk.1 %s is too short to hold the %s: %u bytes, and the %s starts at byte %u", path,
                                 image.name, disk.size, image.name, image.offset);
            return -1;
        }
        uint8_t header[kAtnHeaderBytes];
        if (read_at(disk.fd, image.offset, header, sizeof header) != sizeof header) {
            tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk", "Disk.1 %s cannot be read: %s", path,
                                 errno != 0 ? std::strerror(errno) : "it ended early");
            return -1;
        }
        const uint64_t stream = atn_stream_bytes(header);
        // A length of 0 means neither magic was found. A stream longer than `read_bytes` would not
        // be fully loaded by its image set.
        if (stream == 0 || stream > image.read_bytes) {
            tolvercast_log_write(TOLVERCAST_LOG_ERROR, "disk",
                                 "Disk.1 %s holds no %s at byte %u: it is damaged or not the game's Disk.1", path,
                                 image.name, image.offset);
            return -1;
        }
        // `stream` is 64-bit, so this sum cannot wrap.
        if (disk.size < image.offset + stream) {
            tolvercast_log_write(
                TOLVERCAST_LOG_ERROR, "disk", "Disk.1 %s is too short to hold the %s: %u bytes, and the %s needs %llu",
                path, image.name, disk.size, image.name, static_cast<unsigned long long>(image.offset + stream));
            return -1;
        }
    }
    return 0;
}

// Resetting each slot to its defaults also clears `named` and the path.
void disk_boot_close(void) {
    for (DiskFile& disk : s_disks) {
        if (disk.fd >= 0) close(disk.fd);
        disk = {};
    }
}

// Returns the byte count copied, 0 when the offset is at or past the end of the file, and -1 for a
// disk that is not open or a destination outside guest RAM. For example, with a file size of 1000,
// offset 900 and length 200, only 100 bytes are read.
int disk_boot_load(int disk, uint32_t offset, uint32_t dest, uint32_t len) {
    const DiskFile* file = disk_slot(disk);
    if (file == nullptr) return -1;
    if (offset >= file->size) return 0;
    if (len > file->size - offset) len = file->size - offset;
    // The guest range is checked after the length is clamped to the file, so a request shortened
    // by the end of the file is not refused.
    if (uint64_t{dest} + len > kRtGuestRamSize || g_mem == nullptr) return -1;
    // A file cut short since it was opened: what was read counts.
    return static_cast<int>(read_at(file->fd, offset, g_mem + dest, len));
}
