#include "machine/diag_file.h"

#include <sys/stat.h>
#include <string>

FILE* hw_open_diag_file(const char* path) {
    std::string dir(path);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        dir.resize(slash);
        mkdir(dir.c_str(), 0755);  // an existing folder is fine; fopen reports real failures
    }
    return std::fopen(path, "w");
}
