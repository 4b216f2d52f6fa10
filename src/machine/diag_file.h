// Diagnostic files under "logs" and friends: opened for writing, creating their folder first.
#pragma once

#include <cstdio>

// Opens path for writing ("w"), creating its parent folder when missing; null on failure.
FILE* hw_open_diag_file(const char* path);
