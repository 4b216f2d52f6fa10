#include "app/port_word.h"

namespace port_word {

Reading read(const char* text) {
    if (text == nullptr) return {};
    const bool negative = *text == '-';
    const char* p = negative ? text + 1 : text;
    if (*p == '\0') return {};
    long value = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return {};
        // Held just above the range: however many digits follow, it stays out of it.
        if (value <= 65535) value = value * 10 + (*p - '0');
    }
    if (negative || value == 0) return {Kind::off, 0};
    if (value > 65535) return {};
    return {Kind::port, static_cast<int>(value)};
}

}  // namespace port_word
