// The texts of the lockstep channel: the setting naming the inherited descriptors, the ranges of
// guest memory left out of the digests, and the driver's replies. All of them come from outside
// the program, so each is parsed strictly and bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvercast::diag {

inline constexpr size_t kLockstepSettingMax = 63;
inline constexpr size_t kLockstepIgnoreMax = 255;
inline constexpr int kLockstepRangesMax = 16;

struct AddressRange {
    uint32_t start;
    uint64_t end;  // exclusive, so that a range may end at $FFFFFFFF
};

// "<readfd>:<writefd>": two decimal numbers of 0 to INT_MAX, a colon between, nothing else and
// at most 63 characters. False for anything else.
bool parse_lockstep_pair(const char* text, int* read_fd, int* write_fd);

// Hex addresses or "a-b" ranges (both ends included) separated by runs of commas and blanks;
// stops at the first token that is not one, or after 16 ranges. The number of ranges.
int parse_lockstep_ignore(const char* text, AddressRange* ranges, int capacity);

enum class LockstepReply { go_on, dump, stop };

// One reply line without its line feed: "dump <path>" (the path is filled), exactly "stop", or
// anything else.
LockstepReply classify_lockstep_reply(const char* line, std::string* path);

}  // namespace tolvercast::diag
