// Big-endian reads and writes of guest data in a host byte span. Callers check bounds first.
#pragma once

#include <concepts>
#include <cstdint>

inline uint16_t guest_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t guest_get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

inline void guest_put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void guest_put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// A byte, word or long: the widths of a guest access.
template <typename T>
concept GuestValue = std::same_as<T, uint8_t> || std::same_as<T, uint16_t> || std::same_as<T, uint32_t>;

// The same by the value's type, for code written once over the width.
template <GuestValue T>
T guest_get(const uint8_t* p) {
    if constexpr (sizeof(T) == 1) {
        return *p;
    } else if constexpr (sizeof(T) == 2) {
        return guest_get16(p);
    } else {
        return guest_get32(p);
    }
}

template <GuestValue T>
void guest_put(uint8_t* p, T v) {
    if constexpr (sizeof(T) == 1) {
        *p = v;
    } else if constexpr (sizeof(T) == 2) {
        guest_put16(p, v);
    } else {
        guest_put32(p, v);
    }
}
