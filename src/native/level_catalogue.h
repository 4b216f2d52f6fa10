// The level and world catalogue: how many worlds and levels there are, where each world starts,
// and the world and level names read from the game's world data on the player's disks.
//
// The read writes guest memory ($700000 upward is its scratch area), so it runs only where no
// guest code can run meanwhile: on the game thread, or on the process's main thread (the one
// main() runs on, which calls the guest's interrupt handlers and the menus while the game thread
// is parked). Asked on any other thread, the queries answer from what has been read and report
// "not ready" (`pc_level_names_ready`) instead of reading.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int kCatalogueWorlds = 13;      // 7 of the game, up to 6 extra on Disk.4
inline constexpr int kCatalogueMainWorlds = 7;   // worlds 0-6
inline constexpr int kCatalogueMainLevels = 60;  // levels 1-60
inline constexpr int kCatalogueLevels = 90;      // with all six extra worlds
inline constexpr int kCatalogueNameBytes = 32;

// Guest addresses of the read: the resident directory's end, the end of the directory read from
// Disk.1 into the scratch area, and the scratch area where world data is unpacked.
inline constexpr uint32_t kResidentDirectoryEnd = 0x577800;
inline constexpr uint32_t kScratchDirectoryEnd = 0x700800;
inline constexpr uint32_t kDirectoryBytes = 942;  // the 13 lists start this far before the end
inline constexpr uint32_t kCatalogueScratch = 0x700000;
inline constexpr uint32_t kCatalogueScratchEnd = 0x720000;
// Where Disk.1 holds the crunched image that carries the directory when it is not resident.
inline constexpr uint32_t kDirectoryDiskOffset = 428478;
inline constexpr uint32_t kDirectoryDiskBytes = 76316;
// A world data block's read length on the disk, and the most it may unpack to.
inline constexpr uint32_t kWorldBlockMaxBytes = 0x20000;

// The names: zero-terminated, "?"-free (empty when not read). World names hold at most 28
// characters, level names (indexed by level - 1) at most 31.
extern char g_pc_preloaded_world_names[kCatalogueWorlds][kCatalogueNameBytes];
extern char g_pc_preloaded_names[kCatalogueLevels][kCatalogueNameBytes];
// Set (release) once the names and the extra-world count are final.
extern std::atomic<int> g_pc_preloaded_names_ready;

// Reads the catalogue from the disks once; nothing when it is done, in progress, there is no
// guest memory, or the caller is neither the game thread nor the main thread.
void pc_preload_all_level_names(void);
// 1 once the catalogue has been read.
int pc_level_names_ready(void);
// Forgets the catalogue, so that the next query reads the disks again (a new disk set).
void pc_level_catalogue_forget(void);

// Extra worlds on Disk.4 (0-6; 0 while not read).
int pc_extra_worlds_available(void);
// 7 + the extra worlds.
int pc_num_worlds_ui(void);
// The number of levels level select offers: 60 + 5 per extra world.
int pc_num_levels_ui(void);
// 9, 9, 10, 10, 10, 10, 2 for worlds 0-6, 5 for an existing extra world, else 0.
int pc_levels_in_world(int w);
// The world's first level number, 0 for a world that does not exist.
int pc_world_first_level(int w);
// For a level 1 to pc_num_levels_ui(): its world and 0-based index in it, and 1; otherwise 0
// and 0 (and the result 0). Null outputs are skipped.
int pc_level_split(int n, int* world, int* index);

// The name, or "?" when out of range, not read or empty.
const char* pc_world_name(int w);
const char* pc_static_level_name(int n);
// The name of the level in the guest word at $000020 when it is 1-60, else "?".
const char* pc_current_level_name(void);

// The banner or level card is up: COP1LC is $3914. The title card: also the word at $57FEF6.
int pc_is_banner_displayed(void);
int pc_is_level_card_displayed(void);
int pc_is_title_card_displayed(void);
