#include "runtime/guest_memory.h"

#include "runtime/guest_bytes.h"
#include "runtime/rt_host.h"

using vessimark::MemoryRead;
using vessimark::MemoryStatus;
using vessimark::MemoryWrite;

namespace {

// True when `width` bytes from `address` lie wholly inside RAM.
constexpr bool fits_ram(std::uint32_t address, std::uint32_t width)
{
    return address <= GuestMemory::kRamSize - width;
}

}  // namespace

MemoryRead<std::uint8_t> GuestMemory::read8(std::uint32_t address)
{
    if (in_register_window(address)) {
        return {rt_host().read8(address), MemoryStatus::ok};
    }
    if (!fits_ram(address, 1)) {
        return {0, MemoryStatus::unmapped};
    }
    return {ram_[address], MemoryStatus::ok};
}

MemoryRead<std::uint16_t> GuestMemory::read16(std::uint32_t address)
{
    if (address & 1u) {
        return {0, MemoryStatus::misaligned};
    }
    if (in_register_window(address)) {
        return {rt_host().read16(address), MemoryStatus::ok};
    }
    if (!fits_ram(address, 2)) {
        return {0, MemoryStatus::unmapped};
    }
    return {guest_get16(ram_ + address), MemoryStatus::ok};
}

MemoryRead<std::uint32_t> GuestMemory::read32(std::uint32_t address)
{
    if (address & 1u) {
        return {0, MemoryStatus::misaligned};
    }
    if (in_register_window(address)) {
        return {rt_host().read32(address), MemoryStatus::ok};
    }
    if (!fits_ram(address, 4)) {
        return {0, MemoryStatus::unmapped};
    }
    return {guest_get32(ram_ + address), MemoryStatus::ok};
}

MemoryStatus GuestMemory::write8(const MemoryWrite<std::uint8_t>& write)
{
    if (in_register_window(write.address)) {
        rt_host().write8(write.address, write.value);
        return MemoryStatus::ok;
    }
    if (!fits_ram(write.address, 1)) {
        return MemoryStatus::unmapped;
    }
    ram_[write.address] = write.value;
    return MemoryStatus::ok;
}

MemoryStatus GuestMemory::write16(const MemoryWrite<std::uint16_t>& write)
{
    if (write.address & 1u) {
        return MemoryStatus::misaligned;
    }
    if (in_register_window(write.address)) {
        rt_host().write16(write.address, write.value);
        return MemoryStatus::ok;
    }
    if (!fits_ram(write.address, 2)) {
        return MemoryStatus::unmapped;
    }
    guest_put16(ram_ + write.address, write.value);
    return MemoryStatus::ok;
}

MemoryStatus GuestMemory::write32(const MemoryWrite<std::uint32_t>& write)
{
    if (write.address & 1u) {
        return MemoryStatus::misaligned;
    }
    if (in_register_window(write.address)) {
        rt_host().write32(write.address, write.value);
        return MemoryStatus::ok;
    }
    if (!fits_ram(write.address, 4)) {
        return MemoryStatus::unmapped;
    }
    guest_put32(ram_ + write.address, write.value);
    return MemoryStatus::ok;
}
