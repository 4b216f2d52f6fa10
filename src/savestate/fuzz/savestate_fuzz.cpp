// Any bytes through the savestate file check: it never reads outside the input, and a file it
// accepts has exactly the layout's length with every section inside it.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "savestate/savestate_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const size_t blob_size : {static_cast<size_t>(kSavestateBlobSize), static_cast<size_t>(121)}) {
        SavestateSections sections{};
        if (savestate_check(data, size, blob_size, &sections) == SavestateCheck::ok) {
            if (size != kSavestateHeaderSize + kSavestateStateSize + blob_size + kSavestateMemorySize) std::abort();
            if (sections.memory + kSavestateMemorySize != data + size) std::abort();
        }
    }
    return 0;
}
