/*
 * Implements the executor's fixed-width memory interface by forwarding each access to the
 * width-templated read or write, so the order of the alignment, register-window and RAM checks is
 * kept in one place.
 */
#include "runtime/guest_memory.h"

using vessimark::MemoryRead;
using vessimark::MemoryStatus;
using vessimark::MemoryWrite;

MemoryRead<std::uint8_t> GuestMemory::read8(std::uint32_t address) { return read<std::uint8_t>(address); }

MemoryRead<std::uint16_t> GuestMemory::read16(std::uint32_t address) { return read<std::uint16_t>(address); }

MemoryRead<std::uint32_t> GuestMemory::read32(std::uint32_t address) { return read<std::uint32_t>(address); }

// The status from write comes back unchanged, so a misaligned or unmapped write reports it and
// leaves RAM as it was.
MemoryStatus GuestMemory::write8(const MemoryWrite<std::uint8_t>& access) {
    return write<std::uint8_t>(access.address, access.value);
}

MemoryStatus GuestMemory::write16(const MemoryWrite<std::uint16_t>& access) {
    return write<std::uint16_t>(access.address, access.value);
}

MemoryStatus GuestMemory::write32(const MemoryWrite<std::uint32_t>& access) {
    return write<std::uint32_t>(access.address, access.value);
}
