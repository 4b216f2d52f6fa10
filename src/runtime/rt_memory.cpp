// Guest memory from native code: the address map, with silent zeros and
// ignored writes where the CPU would fault.
#include "runtime/runtime.h"

uint8_t rt_read8(rt_context*, uint32_t address) { return require_runtime().memory.read<std::uint8_t>(address).value; }

uint16_t rt_read16(rt_context*, uint32_t address) {
    return require_runtime().memory.read<std::uint16_t>(address).value;
}

uint32_t rt_read32(rt_context*, uint32_t address) {
    return require_runtime().memory.read<std::uint32_t>(address).value;
}

void rt_write8(rt_context*, uint32_t address, uint8_t value) {
    require_runtime().memory.write<std::uint8_t>(address, value);
}

void rt_write16(rt_context*, uint32_t address, uint16_t value) {
    require_runtime().memory.write<std::uint16_t>(address, value);
}

void rt_write32(rt_context*, uint32_t address, uint32_t value) {
    require_runtime().memory.write<std::uint32_t>(address, value);
}
