// Synthetic disk images for tests: Disk.1 to Disk.4 of a standard double-density size, holding
// our own assembled 68000 code and data, crunched, at the byte offsets the game's image sets read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

inline constexpr uint32_t kStandardDiskBytes = 901120;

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

// The assembled bytes of a piece, as they are once unpacked.
std::vector<uint8_t> synthetic_image_bytes(SyntheticImage image);

struct SyntheticDiskOptions {
    // Disk.1's size; a standard disk ends before the title data's offset.
    uint32_t disk1_bytes = kStandardDiskBytes;
};

// Writes Disk.1 to Disk.4 into dir (which must exist) and returns their paths in order.
std::array<std::string, 4> build_synthetic_disks(const std::filesystem::path& dir,
                                                 const SyntheticDiskOptions& options = {});
