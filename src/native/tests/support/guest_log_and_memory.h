// What the native tests share: every log message collected as "level category: message" lines,
// and guest memory read and written by address.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace native_test {

inline std::string g_log;

// A log sink for tolvercast_log_configure.
inline void collect(void*, int level, const char* category, const char* message) {
    static const char* const kWords[] = {"trace", "debug", "info", "warning", "error"};
    g_log += std::string(kWords[level]) + " " + category + ": " + message + "\n";
}

inline uint16_t get16(uint32_t at) { return guest_get16(g_mem + at); }
inline uint32_t get32(uint32_t at) { return guest_get32(g_mem + at); }
inline void put16(uint32_t at, uint16_t v) { guest_put16(g_mem + at, v); }
inline void put32(uint32_t at, uint32_t v) { guest_put32(g_mem + at, v); }

}  // namespace native_test
