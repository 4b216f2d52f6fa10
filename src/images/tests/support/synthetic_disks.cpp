/*
 * Builds four synthetic disk files for tests from assembled guest binaries and generated world
 * data. synthetic_image_bytes loads each piece and writes the world directory into the gameplay
 * code. build_synthetic_disks crunches the pieces marked crunched with atn_crunch and copies them
 * to the offsets in synthetic_placements. It then crunches each world block from
 * synthetic_world_block into the slot synthetic_world_slot gives; because the directory is derived
 * from the same slots, its entries point where the blocks land. synthetic_disks_once caches one
 * default build per process, and open_synthetic_disks builds into a given folder and passes the
 * four paths to disk_boot_open.
 */
#include "images/tests/support/synthetic_disks.h"

#include "images/disk_boot.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "images/tests/support/atn_cruncher.h"
#include "testing/child_process.h"

namespace {

// Each path comes from a macro defined outside this file; a value outside the enumerators falls
// out of the switch and throws.
const char* binary_path(SyntheticImage image) {
    switch (image) {
    case SyntheticImage::main: return SYNTHETIC_MAIN_BIN;
    case SyntheticImage::title: return SYNTHETIC_TITLE_BIN;
    case SyntheticImage::title_data: return SYNTHETIC_TITLE_DATA_BIN;
    case SyntheticImage::gameplay_reloc: return SYNTHETIC_GAMEPLAY_RELOC_BIN;
    case SyntheticImage::gameplay_low: return SYNTHETIC_GAMEPLAY_LOW_BIN;
    case SyntheticImage::gameplay_code: return SYNTHETIC_GAMEPLAY_CODE_BIN;
    case SyntheticImage::credits: return SYNTHETIC_CREDITS_BIN;
    }
    throw std::invalid_argument("unknown synthetic image");
}

// Disk.2 and Disk.4 hold no image the sets read; a recognisable fill marks them.
void fill_pattern(std::vector<uint8_t>& disk, int number) {
    // Each 512-byte block gets one byte value, the block index XOR number * 0x11, cut to 8 bits:
    // on Disk.2 block 0 holds 0x22 and block 1 holds 0x23.
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>((i >> 9) ^ (number * 0x11));
}

// One stem per world, indexed by world number; world names and level names both build on it.
constexpr std::array<const char*, kSyntheticWorlds> kStems = {"Amber",   "Basalt",  "Cinder", "Drift", "Ember",
                                                              "Fennel",  "Gale",    "Harbor", "Ivory", "Juniper",
                                                              "Kestrel", "Lantern", "Marrow"};
constexpr uint32_t kRecordsOffset = 0x60;
// Level records begin at 0x60 in a world block and take 44 bytes each.
constexpr uint32_t kRecordBytes = 44;

// Stores v big-endian: 0x57524C44 becomes 57 52 4C 44 at out[at] to out[at + 3].
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

// Worlds 0-3 go to Disk.1 from 0x7C000, 4-6 to Disk.3 from 0x20000, and 7 and above to Disk.4 from
// 0x10000, each 0x2000 bytes apart; world 5, for example, gets Disk.3 at 0x22000.
SyntheticWorldSlot synthetic_world_slot(int world) {
    if (world < 4) return {1, 0x7C000 + 0x2000 * static_cast<uint32_t>(world), 0x2000};
    if (world < 7) return {3, 0x20000 + 0x2000 * static_cast<uint32_t>(world - 4), 0x2000};
    return {4, 0x10000 + 0x2000 * static_cast<uint32_t>(world - 7), 0x2000};
}

int synthetic_world_levels(int world) {
    static constexpr int kLevels[7] = {9, 9, 10, 10, 10, 10, 2};
    // Every world from 7 up has five levels.
    return world < 7 ? kLevels[world] : 5;
}

std::string synthetic_world_name(int world) {
    std::string name = std::string(kStems[world]) + " REACH";
    // Uppercased, so world 0 is "AMBER REACH".
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::string synthetic_level_name(int world, int index) {
    // Levels count from 1 in the name: index 0 of world 0 is "Amber Path 1".
    return std::string(kStems[world]) + " Path " + std::to_string(index + 1);
}

std::vector<uint8_t> synthetic_world_block(int world) {
    const int levels = synthetic_world_levels(world);
    const bool table = world != 6;
    // For world 0 (9 levels) the records end at 0x60 + 9 * 44 = 492, already a multiple of 4, so
    // the table starts at 492 with 12 bytes per level and the tail at 600, giving a 636-byte
    // block. World 6 has no table and stops at the end of its records, 184 bytes.
    const uint32_t records_end = kRecordsOffset + kRecordBytes * static_cast<uint32_t>(levels);
    const uint32_t table_at = (records_end + 3) & ~3u;
    const uint32_t tail_at = table_at + 12 * static_cast<uint32_t>(levels);
    std::vector<uint8_t> out(table ? tail_at + 4 * static_cast<uint32_t>(levels) : records_end, 0);
    put32(out, 0, 0x57524C44);  // "WRLD"
    const std::string name = synthetic_world_name(world);
    // Letters are stored shifted up by 26; spaces stay as they are.
    for (size_t i = 0; i < name.size(); ++i) out[4 + i] = static_cast<uint8_t>(name[i] == ' ' ? ' ' : name[i] + 26);
    for (int i = 0; i < levels; ++i) {
        // With a table the records stand in reverse order, so only the table finds them.
        const uint32_t record = kRecordBytes * static_cast<uint32_t>(table ? levels - 1 - i : i);
        const size_t at = kRecordsOffset + record;
        // A record holds its level number at byte 1 and the quoted level name from byte 4.
        out[at + 1] = static_cast<uint8_t>(i + 1);
        const std::string level = synthetic_level_name(world, i);
        out[at + 4] = '"';
        std::copy(level.begin(), level.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 5));
        out[at + 5 + level.size()] = '"';
        if (table) {
            // Table entry i holds the offset of its tail entry, then the offset of the record for
            // level i + 1; its third word stays zero.
            put32(out, table_at + 12 * static_cast<size_t>(i), tail_at + 4 * static_cast<uint32_t>(i));
            put32(out, table_at + 12 * static_cast<size_t>(i) + 4, record);
            put32(out, tail_at + 4 * static_cast<size_t>(i), 0x01010101);
        }
    }
    return out;
}

std::vector<uint8_t> synthetic_world_directory(void) {
    std::vector<uint8_t> out(kSyntheticDirectoryBytes, 0);
    // Each world takes 28 bytes, so thirteen worlds fill 364 of the 942 and the rest stays zero.
    size_t at = 0;
    for (int w = 0; w < kSyntheticWorlds; ++w) {
        // First an entry that locates nothing crunched (Disk.1 at $100): only the last one counts.
        put32(out, at, 0x4C41594F);  // "LAYO"
        put32(out, at + 4, 0x100u << 8);
        put32(out, at + 8, 64);
        const SyntheticWorldSlot slot = synthetic_world_slot(w);
        put32(out, at + 12, 0x57524C44);  // "WRLD"
        // A location word packs the byte offset into the top 24 bits and the zero-based disk into
        // the low 8: world 5 gives 0x22000 << 8 | 2 = 0x02200002.
        put32(out, at + 16, slot.offset << 8 | static_cast<uint32_t>(slot.disk - 1));
        put32(out, at + 20, slot.length);
        // The zero fill of out supplies the four-byte end after the second entry.
        at += 28;  // two entries and the list's end
    }
    return out;
}

const std::array<SyntheticPlacement, 7>& synthetic_placements(void) {
    static const std::array<SyntheticPlacement, 7> placements = {{
        {SyntheticImage::main, 1, 0x1880, 0x2442E, true},
        {SyntheticImage::title, 1, 0x26270, 0x2E2E4, true},
        {SyntheticImage::title_data, 1, 0xF3780, 0x1880, false},
        {SyntheticImage::gameplay_reloc, 1, 0x548A0, 0x1D1A, true},
        {SyntheticImage::gameplay_low, 1, 0x565BA, 0x12404, true},
        {SyntheticImage::gameplay_code, 1, 0x689BE, 0x12A1C, true},
        {SyntheticImage::credits, 3, 0xC7100, 0x1888C, true},
    }};
    return placements;
}

std::vector<uint8_t> synthetic_image_bytes(SyntheticImage image) {
    std::ifstream in(binary_path(image), std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + binary_path(image));
    // Reads the whole file as raw bytes.
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (image == SyntheticImage::gameplay_code) {
        const std::vector<uint8_t> directory = synthetic_world_directory();
        // The directory must lie wholly inside the image from offset 0x452 on; the image is never
        // grown, so a short file throws.
        if (bytes.size() < kSyntheticDirectoryOffset + directory.size())
            throw std::length_error("gameplay code too short");
        std::copy(directory.begin(), directory.end(), bytes.begin() + kSyntheticDirectoryOffset);
    }
    return bytes;
}

std::array<std::string, 4> build_synthetic_disks(const std::filesystem::path& dir,
                                                 const SyntheticDiskOptions& options) {
    std::array<std::vector<uint8_t>, 4> disks;
    for (int i = 0; i < 4; ++i) {
        // Only Disk.1's size can be chosen. Disk.2 and Disk.4 get the fill pattern before anything
        // is copied, so world blocks placed on Disk.4 later overwrite it.
        disks[i].assign(i == 0 ? options.disk1_bytes : kStandardDiskBytes, 0);
        if (i == 1 || i == 3) fill_pattern(disks[i], i + 1);
    }
    for (const SyntheticPlacement& p : synthetic_placements()) {
        std::vector<uint8_t>& disk = disks[p.disk - 1];
        if (p.offset >= disk.size()) continue;  // past the end of this disk: the set reads nothing
        const std::vector<uint8_t> raw = synthetic_image_bytes(p.image);
        // Crunching is redone on each build, and it is the crunched size that must fit.
        const std::vector<uint8_t> bytes = p.crunched ? atn_crunch(raw) : raw;
        // What the set reads of it: its range, cut at the disk's end.
        const size_t room = std::min<size_t>(p.read_bytes, disk.size() - p.offset);
        // An image longer than its read range would be cut off when read, so the build fails
        // instead.
        if (bytes.size() > room) throw std::length_error("synthetic image does not fit its disk range");
        std::copy(bytes.begin(), bytes.end(), disk.begin() + p.offset);
    }
    for (int w = 0; w < kSyntheticWorlds; ++w) {
        // Worlds 0-6 are always placed; 7-12 only when listed in extra_worlds, and a world listed
        // twice just gets the same block written twice.
        if (w >= 7 &&
            std::find(options.extra_worlds.begin(), options.extra_worlds.end(), w) == options.extra_worlds.end())
            continue;
        const SyntheticWorldSlot slot = synthetic_world_slot(w);
        const std::vector<uint8_t> bytes = atn_crunch(synthetic_world_block(w));
        std::vector<uint8_t>& disk = disks[slot.disk - 1];
        // Unlike a placement, a slot that runs past its disk's end throws instead of being
        // skipped.
        if (bytes.size() > slot.length || slot.offset + slot.length > disk.size())
            throw std::length_error("synthetic world does not fit its slot");
        std::copy(bytes.begin(), bytes.end(), disk.begin() + slot.offset);
    }
    std::array<std::string, 4> paths;
    for (int i = 0; i < 4; ++i) {
        paths[i] = (dir / ("Disk." + std::to_string(i + 1))).string();
        std::ofstream out(paths[i], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(disks[i].data()), static_cast<std::streamsize>(disks[i].size()));
        // The stream is checked once, after the write, so a failed open and a failed write both
        // throw here.
        if (!out) throw std::runtime_error("cannot write " + paths[i]);
    }
    return paths;
}

const std::array<std::string, 4>& synthetic_disks_once(void) {
    // Function-local statics are built on the first call, with thread-safe initialisation by the
    // language rules; the folder, constructed first, is destroyed after the paths.
    static test_support::TempDir folder;
    static const std::array<std::string, 4> paths = build_synthetic_disks(folder.path());
    return paths;
}

int open_synthetic_disks(const std::filesystem::path& dir, const SyntheticDiskOptions& options) {
    std::filesystem::create_directories(dir);
    const auto paths = build_synthetic_disks(dir, options);
    // The pointers stay valid as long as paths lives, which covers the disk_boot_open call.
    const char* p[4] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str()};
    return disk_boot_open(p, 4);
}
