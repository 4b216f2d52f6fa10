#include "savestate/savestate_file.h"

#include <cstring>

namespace {

uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

void savestate_header(uint8_t* out, uint32_t blob_size) {
    put32(out + 0, kSavestateMagic);
    put32(out + 4, kSavestateVersion);
    put32(out + 8, kSavestateStateSize);
    put32(out + 12, kSavestateMemorySize);
    put32(out + 16, blob_size);
}

SavestateCheck savestate_check(const uint8_t* data, size_t size, size_t blob_size, SavestateSections* sections) {
    if (data == nullptr || size < kSavestateHeaderSize) return SavestateCheck::bad_header;
    if (get32(data + 0) != kSavestateMagic || get32(data + 4) != kSavestateVersion ||
        get32(data + 8) != kSavestateStateSize || get32(data + 12) != kSavestateMemorySize ||
        get32(data + 16) != blob_size) {
        return SavestateCheck::bad_header;
    }
    const size_t blob_offset = kSavestateStateOffset + kSavestateStateSize;
    const size_t memory_offset = blob_offset + blob_size;
    const size_t total = memory_offset + kSavestateMemorySize;
    if (size < total) return SavestateCheck::short_body;
    if (size > total) return SavestateCheck::long_body;
    if (sections != nullptr) {
        *sections = SavestateSections{data + kSavestateStateOffset, data + blob_offset, data + memory_offset};
    }
    return SavestateCheck::ok;
}
