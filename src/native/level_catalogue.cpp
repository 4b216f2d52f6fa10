/*
 * Reads the world and level names once, from the world data on the player's disks. It first finds
 * the directory of 13 lists, which is either resident or unpacked from Disk.1 into the scratch
 * area, and walks it into one WorldList per world. For each world it loads and unpacks the block
 * of the last entry, then pulls the world name and the level names out of it. Last, it zeroes the
 * scratch it used and publishes the ready flag. The count and name queries combine fixed
 * main-world tables with the extra-world count, and may start the read themselves on an allowed
 * thread.
 */
#include "native/level_catalogue.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "images/atn_decrunch.h"
#include "images/disk_boot.h"
#include "kestov/player_file.hpp"
#include "machine/host_hooks.h"
#include "machine/registers.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

char g_pc_preloaded_world_names[kCatalogueWorlds][kCatalogueNameBytes];
char g_pc_preloaded_names[kCatalogueLevels][kCatalogueNameBytes];
std::atomic<int> g_pc_preloaded_names_ready{0};

namespace {

constexpr std::array<int, kCatalogueMainWorlds> kMainWorldLevels = {9, 9, 10, 10, 10, 10, 2};
// Running sums of kMainWorldLevels from 1: 1 + 9 = 10, 10 + 9 = 19, up to 59 + 2 = 61. So extra
// worlds begin at level 61.
constexpr std::array<int, kCatalogueMainWorlds> kMainWorldFirst = {1, 10, 19, 29, 39, 49, 59};
constexpr int kExtraWorldLevels = 5;
constexpr int kMaxExtraWorlds = kCatalogueWorlds - kCatalogueMainWorlds;

// A directory entry is three big-endian words: tag, location and length.
constexpr uint32_t kEntryBytes = 12;
constexpr int kKeptEntries = 6;  // per list, for the world dump
constexpr uint32_t kWorldNameOffset = 4;
constexpr int kWorldNameMax = 28;
constexpr int kLevelNameMax = 31;
constexpr uint32_t kTableEntryBytes = 12;
// In an unpacked world block, level records are 44 bytes each from offset $60. A level's name must
// open with a quote within a record's first 36 bytes.
constexpr uint32_t kRecordBytes = 44;
constexpr uint32_t kRecordQuoteWindow = 36;
constexpr uint32_t kRecordsOffset = 0x60;

constexpr uint32_t kCurrentLevelWord = 0x000020;
constexpr uint32_t kTitleCardWord = 0x57FEF6;
constexpr uint32_t kBannerCopperList = 0x3914;

constexpr const char* kUnknown = "?";

// -1 until the catalogue has been read.
std::atomic<int> s_extra_worlds{-1};
// Set for the length of a read, so a second caller returns at once instead of writing the same
// scratch and names.
std::atomic<bool> s_in_progress{false};

struct Entry {
    uint32_t tag;
    uint32_t location;  // byte offset << 8 | disk index from 0
    uint32_t length;
};

// Up to six entries per list are kept for the world dump. Only the last entry is read for names,
// and any is false for a list with no entries.
struct WorldList {
    std::array<Entry, kKeptEntries> first{};
    int kept = 0;
    Entry last{};
    bool any = false;
};

// Only these threads may write guest memory: the game thread owns the guest while it runs, and
// the main thread runs the menus and the guest's interrupt handlers while the game thread is
// parked. The main thread is the process's first one (its thread id is the process id).
bool may_touch_guest(void) { return hw_host_on_game_thread() != 0 || gettid() == getpid(); }

int levels_of_main_world(int w) { return w >= 0 && w < kCatalogueMainWorlds ? kMainWorldLevels[w] : 0; }

int first_level_of(int w) {
    if (w >= 0 && w < kCatalogueMainWorlds) return kMainWorldFirst[w];
    // Extra worlds hold 5 levels each after level 60. World 7 starts at 61, world 8 at 66, and
    // world 12 at 86, so its last level is 90.
    return kCatalogueMainLevels + 1 + kExtraWorldLevels * (w - kCatalogueMainWorlds);
}

// A negative w gets 0 through levels_of_main_world.
int level_count_of(int w) { return w < kCatalogueMainWorlds ? levels_of_main_world(w) : kExtraWorldLevels; }

// The extra-world count, reading the catalogue first when that is allowed; 0 while not read.
int extra_worlds(void) {
    if (g_pc_preloaded_names_ready.load(std::memory_order_acquire) == 0) pc_preload_all_level_names();
    // The read may have been refused (wrong thread, or already in progress), so the flag is
    // checked again rather than assumed.
    if (g_pc_preloaded_names_ready.load(std::memory_order_acquire) == 0) return 0;
    return std::max(0, s_extra_worlds.load(std::memory_order_relaxed));
}

// The highest guest address the read has written in the scratch area (exclusive).
uint64_t s_scratch_high = kCatalogueScratch;

// Clamped to guest RAM so that the final clear never runs past it.
void note_scratch(uint64_t end) { s_scratch_high = std::max(s_scratch_high, std::min<uint64_t>(end, kRtGuestRamSize)); }

// Reads a crunched block to the scratch area and unpacks it there when its unpacked length is at
// most `max_unpacked`: the unpacked length, or 0.
uint32_t load_block(uint32_t location, uint32_t length, uint32_t max_unpacked) {
    const int disk = static_cast<int>(location & 0xFF);
    // The low byte of location is a 0-based disk index and disk_boot_load takes it 1-based. A zero
    // location, an index above 3 or a zero length loads nothing.
    if (location == 0 || disk > 3 || length == 0) return 0;
    const uint64_t room = kRtGuestRamSize - kCatalogueScratch;
    // The crunched block must fit between the scratch start and the end of guest RAM.
    if (length > room) return 0;
    const int got = disk_boot_load(disk + 1, location >> 8, kCatalogueScratch, length);
    if (got < 1) return 0;
    note_scratch(uint64_t{kCatalogueScratch} + static_cast<uint64_t>(got));
    const uint32_t magic = guest_get32(g_mem + kCatalogueScratch);
    // Only blocks that begin with one of the two crunch magics are unpacked.
    if (magic != kAtnMagic && magic != kImpMagic) return 0;
    // The unpacked length is the block's own word: bound it before anything is written there.
    const uint32_t unpacked = guest_get32(g_mem + kCatalogueScratch + 4);
    if (unpacked == 0 || unpacked > max_unpacked || unpacked > room) return 0;
    note_scratch(uint64_t{kCatalogueScratch} + unpacked);
    return atn_decrunch(kCatalogueScratch);
}

// The 13 lists of the directory ending at `end`.
std::array<WorldList, kCatalogueWorlds> walk_directory(uint32_t end) {
    std::array<WorldList, kCatalogueWorlds> lists{};
    // The lists lie back to back, each a run of 12-byte entries ended by a zero tag word. A
    // truncated entry sets p to end, so every later list stays empty; running out of bytes early
    // does the same.
    uint32_t p = end - kDirectoryBytes;
    for (WorldList& list : lists) {
        while (p + 4 <= end) {
            const uint32_t tag = guest_get32(g_mem + p);
            if (tag == 0) {
                p += 4;
                break;
            }
            if (p + kEntryBytes > end) {
                p = end;
                break;
            }
            const Entry e{tag, guest_get32(g_mem + p + 4), guest_get32(g_mem + p + 8)};
            // first holds the first six entries, while last is overwritten by every entry, so it
            // ends as the list's final one.
            if (list.kept < kKeptEntries) list.first[list.kept++] = e;
            list.last = e;
            list.any = true;
            p += kEntryBytes;
        }
    }
    return lists;
}

// Finds the directory: resident in the gameplay code, else unpacked from Disk.1 into the scratch
// area. The resident one's first list starts at $577452 with its first entry's tag, which is
// never 0 in a list that has an entry.
uint32_t locate_directory(void) {
    // A non-zero first tag means the resident list holds an entry.
    if (guest_get32(g_mem + kResidentDirectoryEnd - kDirectoryBytes) != 0) return kResidentDirectoryEnd;
    const int got = disk_boot_load(1, kDirectoryDiskOffset, kCatalogueScratch, kDirectoryDiskBytes);
    if (got > 0) note_scratch(uint64_t{kCatalogueScratch} + static_cast<uint64_t>(got));
    if (got > 0) {
        const uint32_t unpacked = guest_get32(g_mem + kCatalogueScratch + 4);
        note_scratch(uint64_t{kCatalogueScratch} + unpacked);
        if (atn_decrunch(kCatalogueScratch) != 0) return kScratchDirectoryEnd;
    }
    // When the disk load or the unpack fails, the resident end is still returned.
    return kResidentDirectoryEnd;
}

void dump_worlds(const std::array<WorldList, kCatalogueWorlds>& lists) {
    for (int w = 0; w < kCatalogueMainWorlds; ++w) {
        for (int k = 0; k < lists[w].kept; ++k) {
            const Entry& e = lists[w].first[k];
            // Only main worlds are dumped, and only entries on the first three disks whose length
            // fits a world block.
            if (e.length < 1 || e.length > kWorldBlockMaxBytes || (e.location & 0xFF) > 2) continue;
            const uint32_t size = load_block(e.location, e.length, kWorldBlockMaxBytes);
            if (size == 0) continue;
            char name[64];
            // For example, world 2's first kept entry is written to logs/world_2_chunk_0.bin.
            std::snprintf(name, sizeof name, "logs/world_%d_chunk_%d.bin", w, k);
            const std::string bytes(reinterpret_cast<const char*>(g_mem + kCatalogueScratch), size);
            std::string error;
            if (kestov::player_file::make_folder_of(name, error) &&
                kestov::player_file::write(name, bytes, error, kestov::player_file::Target::device_in_place)) {
                tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "[world-dump] %s: %u bytes\n", name, size);
            } else {
                tolvercast_log_write(TOLVERCAST_LOG_ERROR, "game", "[world-dump] cannot write %s: %s\n", name,
                                     error.c_str());
            }
        }
    }
}

// Copies at most 28 characters from offset 4. A space is kept, bytes 91 to 116 are moved down by
// 26 into 'A' to 'Z', and any other byte ends the name; out[28] is still inside the 32-byte
// buffer.
void read_world_name(int w, uint32_t size) {
    char* out = g_pc_preloaded_world_names[w];
    int n = 0;
    for (uint64_t at = kWorldNameOffset; n < kWorldNameMax && at < size; ++at) {
        const uint8_t c = g_mem[kCatalogueScratch + at];
        if (c == ' ') {
            out[n++] = ' ';
        } else if (c >= 91 && c <= 116) {
            out[n++] = static_cast<char>(c - 26);
        } else {
            break;
        }
    }
    out[n] = 0;
}

// The record offsets of the world's D levels: from the first level table found from offset 0
// upward, else in order.
std::array<uint32_t, 10> record_offsets(uint32_t size, int levels) {
    std::array<uint32_t, 10> offsets{};
    for (int i = 0; i < levels; ++i) offsets[i] = kRecordBytes * static_cast<uint32_t>(i);
    const uint64_t table_bytes = uint64_t{kTableEntryBytes} * static_cast<uint64_t>(levels);
    const uint8_t* data = g_mem + kCatalogueScratch;
    // Scans even offsets for a run of `levels` 12-byte entries. Each needs a first word that is
    // non-zero and inside the block, a record that is a distinct multiple of 44 below 44 * levels,
    // and a zero third word. The bound keeps every entry inside the unpacked data.
    for (uint64_t at = 0; at + table_bytes <= size; at += 2) {
        std::array<uint32_t, 10> found{};
        bool ok = true;
        for (int i = 0; i < levels && ok; ++i) {
            const uint8_t* e = data + at + kTableEntryBytes * static_cast<uint64_t>(i);
            const uint32_t first = guest_get32(e);
            const uint32_t record = guest_get32(e + 4);
            ok = first != 0 && first < size && record % kRecordBytes == 0 &&
                 record < kRecordBytes * static_cast<uint32_t>(levels) && guest_get32(e + 8) == 0;
            for (int j = 0; j < i && ok; ++j) ok = found[j] != record;
            found[i] = record;
        }
        // For example, with 2 levels a table naming records 44 and 0 gives {44, 0}, so level 1
        // reads the second record.
        if (ok) return found;
    }
    return offsets;
}

// The name is the text after the first quote found in the record's first 36 bytes, ending at the
// next quote or zero byte or after 31 characters. For record 44 it searches $8C to $AF and copies
// no further than $B7 or the block's end.
void read_level_name(char* out, uint32_t size, uint32_t record) {
    out[0] = 0;
    const uint64_t start = uint64_t{kRecordsOffset} + record;
    const uint64_t end = std::min<uint64_t>(start + kRecordBytes, size);
    const uint64_t window = std::min<uint64_t>(start + kRecordQuoteWindow, end);
    const uint8_t* data = g_mem + kCatalogueScratch;
    uint64_t at = start;
    while (at < window && data[at] != '"') ++at;
    if (at >= window) return;
    int n = 0;
    for (++at; at < end && n < kLevelNameMax && data[at] != '"' && data[at] != 0; ++at) {
        out[n++] = static_cast<char>(data[at]);
    }
    out[n] = 0;
}

void read_world(int w, uint32_t size) {
    read_world_name(w, size);
    const int levels = level_count_of(w);
    // A block too short for a level table leaves the level names empty, though the world name has
    // already been read.
    if (uint64_t{size} < uint64_t{kTableEntryBytes} * static_cast<uint64_t>(levels)) return;
    const std::array<uint32_t, 10> records = record_offsets(size, levels);
    const int first = first_level_of(w);
    // Names are indexed by level - 1: world 1's first level, 10, goes to index 9.
    for (int i = 0; i < levels; ++i) read_level_name(g_pc_preloaded_names[first - 1 + i], size, records[i]);
}

const char* or_unknown(const char* name) { return name[0] != 0 ? name : kUnknown; }

void log_catalogue(int extra) {
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "game",
                         "[level-names] preloaded from disk overlays (%d extra world(s) on Disk.4):\n", extra);
    for (int w = 0; w < kCatalogueMainWorlds + extra; ++w) {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "  world %d: \"%s\"\n", w,
                             or_unknown(g_pc_preloaded_world_names[w]));
        const int first = first_level_of(w);
        for (int i = 0; i < level_count_of(w); ++i) {
            tolvercast_log_write(TOLVERCAST_LOG_INFO, "game", "    L%-2d (w%dl%d): \"%s\"\n", first + i, w, i + 1,
                                 or_unknown(g_pc_preloaded_names[first - 1 + i]));
        }
    }
    tolvercast_log_flush();
}

}  // namespace

void pc_preload_all_level_names(void) {
    if (g_pc_preloaded_names_ready.load(std::memory_order_acquire) != 0 || g_mem == nullptr) return;
    if (!may_touch_guest()) return;
    if (s_in_progress.exchange(true, std::memory_order_acq_rel)) return;
    // Cleared first so any world that fails to load keeps empty names, which read as "?".
    std::memset(g_pc_preloaded_world_names, 0, sizeof g_pc_preloaded_world_names);
    std::memset(g_pc_preloaded_names, 0, sizeof g_pc_preloaded_names);
    // Starting the high mark at the scratch area's end makes the final clear cover at least
    // $700000 to $720000.
    s_scratch_high = kCatalogueScratchEnd;

    const uint32_t end = locate_directory();
    const std::array<WorldList, kCatalogueWorlds> lists = walk_directory(end);
    if (pc_cfg_bool("dump_worlds", 0) != 0) dump_worlds(lists);

    int extra = 0;
    for (int w = 0; w < kCatalogueWorlds; ++w) {
        if (!lists[w].any) continue;
        // Extra worlds count only while contiguous. extra starts at 0, so only world 7 is tried
        // first, and its success sets extra to 1 so that world 8 is next. A missing or failed
        // extra world stops every later one, while a failed main world does not.
        if (w >= kCatalogueMainWorlds && w != kCatalogueMainWorlds + extra) continue;
        const Entry& e = lists[w].last;
        if (e.length < 1 || e.length > kWorldBlockMaxBytes) continue;
        const uint32_t size = load_block(e.location, e.length, kWorldBlockMaxBytes);
        if (size == 0) continue;
        if (w >= kCatalogueMainWorlds) extra = w - (kCatalogueMainWorlds - 1);
        read_world(w, size);
    }
    extra = std::min(extra, kMaxExtraWorlds);

    // Zeroes every scratch byte the read may have written, up to the highest end noted.
    std::memset(g_mem + kCatalogueScratch, 0, static_cast<size_t>(s_scratch_high - kCatalogueScratch));
    s_extra_worlds.store(extra, std::memory_order_relaxed);
    s_in_progress.store(false, std::memory_order_release);
    // Published last with release ordering, so a reader that sees 1 through an acquire load also
    // sees the names and the count.
    g_pc_preloaded_names_ready.store(1, std::memory_order_release);
    log_catalogue(extra);
}

int pc_level_names_ready(void) { return g_pc_preloaded_names_ready.load(std::memory_order_acquire); }

// Leaves s_in_progress as it is.
void pc_level_catalogue_forget(void) {
    g_pc_preloaded_names_ready.store(0, std::memory_order_release);
    s_extra_worlds.store(-1, std::memory_order_relaxed);
    std::memset(g_pc_preloaded_world_names, 0, sizeof g_pc_preloaded_world_names);
    std::memset(g_pc_preloaded_names, 0, sizeof g_pc_preloaded_names);
}

int pc_extra_worlds_available(void) { return extra_worlds(); }

int pc_num_worlds_ui(void) { return kCatalogueMainWorlds + extra_worlds(); }

// For example, 2 extra worlds give 60 + 10 = 70.
int pc_num_levels_ui(void) { return kCatalogueMainLevels + kExtraWorldLevels * extra_worlds(); }

int pc_levels_in_world(int w) {
    if (w >= 0 && w < kCatalogueMainWorlds) return kMainWorldLevels[w];
    if (w >= kCatalogueMainWorlds && w < pc_num_worlds_ui()) return kExtraWorldLevels;
    return 0;
}

int pc_world_first_level(int w) {
    if (w >= 0 && w < kCatalogueMainWorlds) return kMainWorldFirst[w];
    if (w >= kCatalogueMainWorlds && w < pc_num_worlds_ui()) return first_level_of(w);
    return 0;
}

int pc_level_split(int n, int* world, int* index) {
    int w = 0;
    int i = 0;
    const bool valid = n >= 1 && n <= pc_num_levels_ui();
    if (valid) {
        while (w + 1 < kCatalogueWorlds && n >= first_level_of(w + 1)) ++w;
        i = n - first_level_of(w);
    }
    if (world != nullptr) *world = w;
    if (index != nullptr) *index = i;
    return valid ? 1 : 0;
}

const char* pc_world_name(int w) {
    // Called only so that a read can start first when this thread allows it.
    extra_worlds();
    if (w < 0 || w >= kCatalogueWorlds || pc_level_names_ready() == 0) return kUnknown;
    return or_unknown(g_pc_preloaded_world_names[w]);
}

const char* pc_static_level_name(int n) {
    extra_worlds();
    if (n < 1 || n > kCatalogueLevels || pc_level_names_ready() == 0) return kUnknown;
    return or_unknown(g_pc_preloaded_names[n - 1]);
}

const char* pc_current_level_name(void) {
    if (g_mem == nullptr) return kUnknown;
    const int level = guest_get16(g_mem + kCurrentLevelWord);
    // Only main-game levels 1 to 60 are looked up; anything else gives "?".
    return level >= 1 && level <= kCatalogueMainLevels ? pc_static_level_name(level) : kUnknown;
}

int pc_is_banner_displayed(void) { return hw_get_cop1lc() == kBannerCopperList ? 1 : 0; }

int pc_is_level_card_displayed(void) { return pc_is_banner_displayed(); }

int pc_is_title_card_displayed(void) {
    // The title card needs the banner's copper list and also a non-zero guest word.
    return pc_is_banner_displayed() != 0 && g_mem != nullptr && guest_get16(g_mem + kTitleCardWord) != 0 ? 1 : 0;
}
