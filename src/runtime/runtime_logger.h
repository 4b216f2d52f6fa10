// The guest-execution library's diagnostics, written to the game's log.
#pragma once

#include <string_view>

#include "vessimark/logger.hpp"

// Writes every message under the category "vessimark" (the library's own
// category is dropped) at the library's level, at most error.
class RuntimeLogger final : public vessimark::Logger {
public:
    void write(vessimark::LogLevel level, std::string_view category, std::string_view message) override;
};
