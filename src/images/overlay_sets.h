// The game's images as fixed sets of disk reads: the main program, the title, gameplay and
// credits overlays, the relocation of the gameplay code, and guest low memory before gameplay.
#pragma once

#include <cstdint>

// Guest addresses the sets load to.
inline constexpr uint32_t kMainImage = 0x003000;
inline constexpr uint32_t kOverlayImage = 0x003330;    // title, gameplay and credits code
inline constexpr uint32_t kOverlayHandoff = 0x000150;  // the overlay hand-off routine
inline constexpr uint32_t kOverlayHandoffSource = 0x06D734;
inline constexpr uint32_t kOverlayHandoffBytes = 0x2A08;
inline constexpr uint32_t kTitleData = 0x050000;
inline constexpr uint32_t kGameplayRelocTable = 0x06E000;
inline constexpr uint32_t kGameplayCode = 0x577000;
// Where the main and title sets read the crunched main image and title code on Disk.1, and how
// much they read: what the boot flow needs before the title shows.
inline constexpr uint32_t kMainImageDiskOffset = 0x1880;
inline constexpr uint32_t kMainImageDiskBytes = 0x2442E;
inline constexpr uint32_t kTitleImageDiskOffset = 0x26270;
inline constexpr uint32_t kTitleImageDiskBytes = 0x2E2E4;

// The main image at $3000: the unpacked length, 0 when nothing unpacked.
uint32_t overlay_load_main(void);
// Main image, hand-off routine, title data and title code; longs $100 and $104.
void overlay_load_title(void);
// Main image, hand-off routine, relocation table, gameplay code at $3330 and $577000; longs
// $100-$108; then the relocation.
void overlay_load_gameplay(void);
// Credits code at $3330; long $100.
void overlay_load_credits(void);
// Relocates the gameplay code at $577000 by the table at $6E000 (bases $577000, then $3330):
// 0, or -1 (logged, nothing changed) when the table would leave guest memory.
int overlay_relocate_gameplay(void);

// Low-memory vectors and mode word the gameplay code expects, and every interrupt disabled.
void gameplay_handoff_prepare_low_memory(void);
