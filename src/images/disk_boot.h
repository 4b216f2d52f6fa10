// The player's disk images (Disk.1 to Disk.4), kept open for the whole run and read as plain
// files at byte offsets into guest memory.
#pragma once

#include <cstdint>

inline constexpr int kDiskCount = 4;
// A whole double-density disk. The game reads Disk.2 and Disk.3 through its own disk reads at any
// offset of such a disk (world data where its directory places it; the credits set reads Disk.3
// from $C7100 to past this end), so an image shorter than this has lost what the game reads.
inline constexpr uint32_t kWholeDiskBytes = 901120;

// Forgets any open disks, then opens each of the first min(count, 4) paths that is not null as
// disk i + 1 (a null path leaves its disk empty). -1 when count is below 1 or nothing opened.
// A disk that does not open, or opens empty, is logged with the reason: an error for Disk.1-3,
// which the game needs, a warning for the optional Disk.4; a missing path for Disk.2 or Disk.3 is
// an error too; so is a Disk.2 or Disk.3 shorter than a whole disk (kWholeDiskBytes).
int disk_boot_open(const char* const* paths, int count);
// The path a disk was given by at the last open (also when it did not open), or null.
const char* disk_boot_path(int disk);
// Whether the opened Disk.1 holds the crunched images the boot flow unpacks before the title
// shows (the main image and the title code), before anything is read into the machine: 0, or -1
// after an error line (category "disk") naming the file and what is wrong (not opened, empty, too
// short, no crunched image where one lies, unreadable).
int disk_boot_check_boot_images(void);
// Closes every open disk.
void disk_boot_close(void);
// Reads len bytes at offset of the disk into guest memory at dest: the count read; 0 when the
// offset is at or past the file's end (len is cut to the end); -1 for a disk outside 1-4 or not
// open, or when dest + len passes the end of guest memory (nothing is read then).
int disk_boot_load(int disk, uint32_t offset, uint32_t dest, uint32_t len);
