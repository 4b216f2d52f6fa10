/*
 * Forwards each message of the guest-execution library to the game log, printed by explicit length
 * since a string_view need not be null-terminated.
 */
#include "runtime/runtime_logger.h"

#include <algorithm>

#include "app/game_log.h"

void RuntimeLogger::write(vessimark::LogLevel level, std::string_view, std::string_view message) {
    tolvercast_log_write(std::min<int>(level, TOLVERCAST_LOG_ERROR), "vessimark", "%.*s",
                         static_cast<int>(message.size()), message.data());
}
