/*
 * Reads a port through number_word: anything not whole or above 65535 is none, 0 or below is off.
 */
#include "app/port_word.h"

#include "app/number_word.h"

namespace port_word {

Reading read(const char* text) {
    const number_word::Reading number = number_word::read(text);
    if (!number.whole || number.value > 65535) return {};
    if (number.value <= 0) return {Kind::off, 0};
    return {Kind::port, number.value};
}

}  // namespace port_word
