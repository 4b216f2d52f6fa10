// Files written whole: the new text goes to a temporary file beside the old one and is renamed
// over it, so a failed or short write (a full disk, a file-size limit) leaves the old file as it was.
#pragma once

#include <cstddef>
#include <string>

// Writes every byte to fd, retrying after interruptions; false on any error or zero-length write.
bool write_all(int fd, const void* data, size_t size);

// Writes text to a temporary file in path's folder, syncs it and renames it over path; on any
// failure the temporary file is removed and false is returned.
bool write_file_whole(const std::string& path, const std::string& text);
