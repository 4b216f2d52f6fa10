// Pieces of the register window shared between the machine's own source files.
#pragma once

#include <cstdint>

#include "machine/register_map.h"

constexpr bool hw_is_custom_address(uint32_t address) {
    return address >= hw::kCustomFirst && address <= hw::kCustomLast;
}
constexpr bool hw_is_cia_address(uint32_t address) { return address >= hw::kCiaFirst && address <= hw::kCiaLast; }

// CIA window: the byte read (as a word) and the byte written.
uint16_t hw_cia_read(uint32_t address);
void hw_cia_write(uint32_t address, uint8_t value);

// Audio side effects of custom writes (the shadow already holds the new value).
void hw_paula_channel_reg_written(uint32_t reg, uint16_t old_value, uint16_t value);
void hw_paula_dmacon_written(uint16_t value);
