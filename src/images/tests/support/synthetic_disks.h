// Synthetic disk images for tests: Disk.1 to Disk.4 of a standard double-density size, holding
// our own assembled 68000 code and data, crunched, at the byte offsets the game's image sets read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "images/disk_boot.h"

inline constexpr uint32_t kStandardDiskBytes = kWholeDiskBytes;

// The pieces the builder places, each assembled from src/tests/guest/synthetic_*.s.
enum class SyntheticImage {
    main,            // Disk.1 $1880, crunched, unpacks at $3000
    title,           // Disk.1 $26270, crunched, unpacks at $3330
    title_data,      // Disk.1 $F3780, not crunched, to $50000 (only on a Disk.1 large enough)
    gameplay_reloc,  // Disk.1 $548A0, crunched, unpacks at $6E000
    gameplay_low,    // Disk.1 $565BA, crunched, unpacks at $3330
    gameplay_code,   // Disk.1 $689BE, crunched, unpacks at $577000
    credits,         // Disk.3 $C7100, crunched, unpacks at $3330
};

struct SyntheticPlacement {
    SyntheticImage image;
    int disk;
    uint32_t offset;
    uint32_t read_bytes;  // what the image set reads
    bool crunched;
};

const std::array<SyntheticPlacement, 7>& synthetic_placements(void);

// The assembled bytes of a piece, as they are once unpacked (the gameplay code with the world
// directory written in).
std::vector<uint8_t> synthetic_image_bytes(SyntheticImage image);

// World data: the gameplay code holds the directory of the 13 worlds at $577452-$5777FF (offset
// $452 of the image, a list per world: a first entry that locates no world data, then the
// world's block); each block is crunched into its slot on a disk. Worlds 0-6 are always on the
// disks, extra worlds (7-12) on Disk.4 only when asked for.
inline constexpr int kSyntheticWorlds = 13;
inline constexpr uint32_t kSyntheticDirectoryOffset = 0x452;
inline constexpr uint32_t kSyntheticDirectoryBytes = 942;

struct SyntheticWorldSlot {
    int disk;  // 1-4
    uint32_t offset;
    uint32_t length;
};
SyntheticWorldSlot synthetic_world_slot(int world);
// The directory's 942 bytes.
std::vector<uint8_t> synthetic_world_directory(void);
// A world's block as unpacked: its name in the game's letter code at offset 4, the level
// records from $60 and, for every world but 6, a level table that lists them in reverse order.
std::vector<uint8_t> synthetic_world_block(int world);
int synthetic_world_levels(int world);
std::string synthetic_world_name(int world);
std::string synthetic_level_name(int world, int index);

struct SyntheticDiskOptions {
    // Disk.1's size; a standard disk ends before the title data's offset.
    uint32_t disk1_bytes = kStandardDiskBytes;
    // Extra worlds (7-12) whose blocks go on Disk.4.
    std::vector<int> extra_worlds;
};

// Writes Disk.1 to Disk.4 into dir (which must exist) and returns their paths in order.
std::array<std::string, 4> build_synthetic_disks(const std::filesystem::path& dir,
                                                 const SyntheticDiskOptions& options = {});
// The default Disk.1 to Disk.4, built once per test process into a folder removed at exit.
const std::array<std::string, 4>& synthetic_disks_once(void);
// Writes them into dir (created when missing) and opens them as the game's disks: disk_boot_open's
// result, 0 when they opened.
int open_synthetic_disks(const std::filesystem::path& dir, const SyntheticDiskOptions& options = {});
