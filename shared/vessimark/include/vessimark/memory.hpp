// Guest memory as the library's user provides it.
#pragma once

#include <cstdint>

namespace vessimark {

enum class MemoryStatus : std::uint8_t {
    ok = 0,
    unmapped = 1,    // the 68000's bus error
    misaligned = 2,  // address error
    failure = 3,     // any other failure
};

template <typename T>
struct MemoryRead {
    T value;
    MemoryStatus status;
};

template <typename T>
struct MemoryWrite {
    std::uint32_t address;
    T value;
};

// 16- and 32-bit values are big-endian guest values.
class Memory {
public:
    virtual ~Memory() = default;
    virtual MemoryRead<std::uint8_t> read8(std::uint32_t address) = 0;
    virtual MemoryRead<std::uint16_t> read16(std::uint32_t address) = 0;
    virtual MemoryRead<std::uint32_t> read32(std::uint32_t address) = 0;
    virtual MemoryStatus write8(const MemoryWrite<std::uint8_t>& write) = 0;
    virtual MemoryStatus write16(const MemoryWrite<std::uint16_t>& write) = 0;
    virtual MemoryStatus write32(const MemoryWrite<std::uint32_t>& write) = 0;

    // Plain big-endian RAM at guest addresses [0, size) that the calls above
    // read and write as such, so that the executor may reach it in place.
    // None (null, 0) unless the memory says so.
    struct DirectRam {
        std::uint8_t* bytes = nullptr;
        std::uint32_t size = 0;
    };
    virtual DirectRam direct_ram() { return {}; }
};

}  // namespace vessimark
