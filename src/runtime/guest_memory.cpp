#include "runtime/guest_memory.h"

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
    const std::uint8_t* p = ram_ + address;
    return {static_cast<std::uint16_t>(p[0] << 8 | p[1]), MemoryStatus::ok};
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
    const std::uint8_t* p = ram_ + address;
    return {std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3],
            MemoryStatus::ok};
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
    std::uint8_t* p = ram_ + write.address;
    p[0] = static_cast<std::uint8_t>(write.value >> 8);
    p[1] = static_cast<std::uint8_t>(write.value);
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
    std::uint8_t* p = ram_ + write.address;
    p[0] = static_cast<std::uint8_t>(write.value >> 24);
    p[1] = static_cast<std::uint8_t>(write.value >> 16);
    p[2] = static_cast<std::uint8_t>(write.value >> 8);
    p[3] = static_cast<std::uint8_t>(write.value);
    return MemoryStatus::ok;
}
