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

// The step a whole-file write through a named temporary file stopped at.
enum class WholeFileStep { written, opening, writing, renaming };

// As write_file_whole, through the given temporary path: created or emptied with mode 0666 less the
// umask. What stands there and cannot be opened is left as it is; after a failed write or rename
// the temporary file is removed.
WholeFileStep write_file_whole_through(const std::string& path, const std::string& temporary, const std::string& text);
