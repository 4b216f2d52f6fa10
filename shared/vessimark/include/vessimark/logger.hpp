// The log sink the library writes its diagnostics to.
#pragma once

#include <cstdint>
#include <string_view>

namespace vessimark {

using LogLevel = std::uint8_t;

inline constexpr LogLevel kLogCoreDiagnostic = 1;
inline constexpr LogLevel kLogFault = 4;  // faults and misuse warnings

class Logger {
public:
    virtual ~Logger() = default;
    virtual void write(LogLevel level, std::string_view category, std::string_view message) = 0;
};

}  // namespace vessimark
