// The player's disk images (Disk.1 to Disk.4), kept open for the whole run and read as plain
// files at byte offsets into guest memory.
#pragma once

#include <cstdint>

inline constexpr int kDiskCount = 4;

// Forgets any open disks, then opens each of the first min(count, 4) paths that is not null as
// disk i + 1 (a null path leaves its disk empty). -1 when count is below 1 or nothing opened.
int disk_boot_open(const char* const* paths, int count);
// Closes every open disk.
void disk_boot_close(void);
// Reads len bytes at offset of the disk into guest memory at dest: the count read; 0 when the
// offset is at or past the file's end (len is cut to the end); -1 for a disk outside 1-4 or not
// open, or when dest + len passes the end of guest memory (nothing is read then).
int disk_boot_load(int disk, uint32_t offset, uint32_t dest, uint32_t len);
