/*
 * Loads the game's image sets into guest memory at fixed disk offsets with disk_boot_load, unpacks
 * them with atn_decrunch, and stores their load addresses in the longs at $100 onwards. The title
 * and gameplay sets load the main image first and then copy the hand-off routine, whose source
 * $6D734 lies inside the unpacked main image. The gameplay set relocates last, after the table and
 * the code it patches are in place. Read results are not checked: whatever landed at the
 * destination, or was already there, goes to the decruncher.
 */
#include "images/overlay_sets.h"

#include <cstring>

#include "app/game_log.h"
#include "images/atn_decrunch.h"
#include "images/disk_boot.h"
#include "images/image_relocation.h"
#include "machine/register_map.h"
#include "machine/registers.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace {

// Loads a byte range of a disk and unpacks it where it landed.
uint32_t load_crunched(int disk, uint32_t offset, uint32_t dest, uint32_t len) {
    // The count read is ignored; the result is atn_decrunch's unpacked length.
    disk_boot_load(disk, offset, dest, len);
    return atn_decrunch(dest);
}

void put_long(uint32_t address, uint32_t value) {
    if (g_mem) guest_put32(g_mem + address, value);
}

void copy_handoff_routine(void) {
    // Valid only after overlay_load_main: the source is offset $6A734 into the unpacked image at
    // $3000.
    if (g_mem) std::memmove(g_mem + kOverlayHandoff, g_mem + kOverlayHandoffSource, kOverlayHandoffBytes);
}

}  // namespace

uint32_t overlay_load_main(void) {
    const int got = disk_boot_load(1, kMainImageDiskOffset, kMainImage, kMainImageDiskBytes);
    const uint32_t magic = g_mem ? guest_get32(g_mem + kMainImage) : 0;
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "overlay", "main image load got=%d magic@3000=$%08X (ATN!=$41544E21)",
                         got, magic);
    return atn_decrunch(kMainImage);
}

void overlay_load_title(void) {
    overlay_load_main();
    copy_handoff_routine();
    // $F3780 + $1880 = $F5000 lies past a whole 901120-byte disk ($DC000), so on such a disk this
    // read gets 0 bytes and $50000 keeps its old contents.
    disk_boot_load(1, 0xF3780, kTitleData, 0x1880);
    load_crunched(1, kTitleImageDiskOffset, kOverlayImage, kTitleImageDiskBytes);
    put_long(0x000100, kTitleData);
    put_long(0x000104, kOverlayImage);
}

void overlay_load_gameplay(void) {
    overlay_load_main();
    copy_handoff_routine();
    load_crunched(1, 0x548A0, kGameplayRelocTable, 0x1D1A);
    load_crunched(1, 0x565BA, kOverlayImage, 0x12404);
    load_crunched(1, 0x689BE, kGameplayCode, 0x12A1C);
    put_long(0x000100, kGameplayRelocTable);
    put_long(0x000104, kOverlayImage);
    put_long(0x000108, kGameplayCode);
    overlay_relocate_gameplay();
}

void overlay_load_credits(void) {
    // Stands alone: no main image and no hand-off copy, just Disk.3's crunched credits at $3330.
    load_crunched(3, 0xC7100, kOverlayImage, 0x1888C);
    put_long(0x000100, kOverlayImage);
}

int overlay_relocate_gameplay(void) {
    static constexpr uint32_t kBases[2] = {kGameplayCode, kOverlayImage};
    return image_relocate_span(g_mem, kRtGuestRamSize, kGameplayRelocTable, kGameplayCode, kBases, 2);
}

void gameplay_handoff_prepare_low_memory(void) {
    if (g_mem) {
        guest_put32(g_mem + 0x00003E, 0x00000A68);
        guest_put32(g_mem + 0x000184, 0x00000A68);
        const uint16_t mode = guest_get16(g_mem + 0x00001E);
        // Only modes 1, 2 and 4 are kept; any other value, 0 and $FFFF included, becomes 2.
        if (mode != 1 && mode != 2 && mode != 4) guest_put16(g_mem + 0x00001E, 2);
        guest_put32(g_mem + 0x00006C, 0);  // level-3 interrupt vector
        guest_put32(g_mem + 0x000078, 0);  // level-6 interrupt vector
    }
    // The set/clear bit is 0 and every other bit is 1, so the write clears every enable bit; for
    // example, INTENA $4028 reads back as 0 afterwards.
    hw_write16(hw::kCustomFirst + hw::kIntena, static_cast<uint16_t>(~hw::kSetClr));  // every interrupt off
}
