// A TCP port as people write one, read the same way wherever one is asked for (the command line's
// --http and the setting http): decimal digits only, leading zeros changing nothing ("080" is 80,
// "044023" is 44023). No blank, no "+", no "0x": nobody writes a port in another base, and a word
// read one way in one place and another way in the other listens where nobody asked.
#pragma once

namespace port_word {

enum class Kind {
    port,  // a whole decimal number from 1 to 65535
    off,   // a whole decimal number of 0 or below ("0", "00", "-80", however long)
    none,  // anything else: empty, above 65535, partial, signed with "+", blanks, another base
};

struct Reading {
    Kind kind = Kind::none;
    int port = 0;  // 1 to 65535 for a port, else 0
};

// Null reads as none.
Reading read(const char* text);

}  // namespace port_word
