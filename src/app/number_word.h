// A whole number as people write one where a count is asked for (the command line's --level, a port): an optional
// minus and decimal digits, nothing else. Leading zeros change nothing ("007" is 7); "5x", "+5", " 5", "0x5", "1.5"
// and the empty word are no number. A word is read whole or not at all: a number at its start and text after it
// would be taken for what nobody asked.
#pragma once

namespace number_word {

struct Reading {
    bool whole = false;
    int value = 0;  // held to the range of an int, however many digits; 0 when not whole
};

// Null reads as no number.
Reading read(const char* text);

}  // namespace number_word
