// Fuzzing of the selection file's reader: any bytes either give three paths that persist would write back
// unchanged, or are refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/disk_selection_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tolvercast::platform::DiskPaths paths;
    if (!tolvercast::platform::detail::parse_selection(text, paths)) return 0;
    std::string again;
    for (const auto& path : paths) {
        const std::string& line = path.native();
        if (line.empty() || line.size() > tolvercast::platform::detail::kMaxSelectionPath ||
            line.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
            std::abort();
        }
        again += line;
        again += '\n';
    }
    // The text is what persist writes, less at most the last line feed.
    if (again != text && again != std::string(text) + "\n") std::abort();
    return 0;
}
