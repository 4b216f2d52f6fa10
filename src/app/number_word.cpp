#include "app/number_word.h"

#include <climits>

namespace number_word {

Reading read(const char* text) {
    if (text == nullptr) return {};
    const bool negative = *text == '-';
    const char* p = negative ? text + 1 : text;
    if (*p == '\0') return {};
    long long magnitude = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return {};
        // Held just past the range of an int: however many digits follow, it stays out of it.
        if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (*p - '0');
    }
    const long long value = negative ? -magnitude : magnitude;
    return {true, value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : static_cast<int>(value)};
}

}  // namespace number_word
