// Paths below the development tree: the nearest enclosing folder (the working
// directory or one of its 15 nearest ancestors) holding pyproject.toml and
// src/harness.
#pragma once

#include <cstddef>

extern "C" {

// kind 0 "scratch", 1 "scratch/harness-puae", 2 "scratch/harness-puae/WHDLoad";
// name (optional) is one plain file name. 1 with "<root>/<folder>[/<name>]"
// in the buffer; 0 (buffer emptied when given) without a root, for a bad
// kind or name, or when the path does not fit.
int pc_project_path(int kind, const char* name, char* buffer, size_t size);

}  // extern "C"
