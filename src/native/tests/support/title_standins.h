// Stand-ins for what the title subtext reads in the display decoder, the title menu and the level
// catalogue, answering what the test sets.
#pragma once

#include <string>

struct TitleStandIns {
    static inline int continue_level = 1;
    static inline int world = 0;
    static inline int index = 0;
    static inline std::string name = "?";
    static inline int extra_worlds = 0;
    static inline int luma = 255;      // every line's palette brightness
    static inline int luma_line = -1;  // the last line asked for
};
