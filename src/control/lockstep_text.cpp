/*
 * Parses the three lockstep texts with small readers that advance a shared cursor: the descriptor
 * pair as two decimals split by a colon, the ignore list as hex tokens with an optional dash end
 * turned into exclusive-end ranges, and reply lines by exact match or prefix. A bad token ends
 * parsing at once; the ignore parser returns the ranges read before it.
 */
#include "control/lockstep_text.h"

#include <climits>
#include <cstring>

namespace tolvercast::diag {

namespace {

// Decimal digits from *p up to a stop character: false on no digits, another character or a
// value above INT_MAX.
bool read_decimal(const char*& p, char stop, int* value) {
    long long v = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        // Checked after every digit, so v stays below INT_MAX * 10 + 9 and the long long cannot
        // overflow; "2147483648" fails on its last digit.
        if (v > INT_MAX) return false;
        ++p;
    }
    if (p == start || *p != stop) return false;
    *value = static_cast<int>(v);
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Up to 8 hex digits: false on none or on more.
bool read_hex(const char*& p, uint32_t* value) {
    uint32_t v = 0;
    int digits = 0;
    for (; hex_digit(*p) >= 0; ++p) {
        // A ninth digit fails before it is shifted in, so no high bits are lost: "FFFFFFFF" is
        // accepted, "100000000" is not.
        if (++digits > 8) return false;
        v = v << 4 | static_cast<uint32_t>(hex_digit(*p));
    }
    *value = v;
    return digits > 0;
}

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t'; }

}  // namespace

bool parse_lockstep_pair(const char* text, int* read_fd, int* write_fd) {
    if (text == nullptr || std::strlen(text) > kLockstepSettingMax) return false;
    const char* p = text;
    int r = 0, w = 0;
    if (!read_decimal(p, ':', &r)) return false;
    // Steps over the colon that read_decimal stopped on; "3:4" gives r = 3, then w = 4.
    ++p;
    if (!read_decimal(p, '\0', &w)) return false;
    *read_fd = r;
    *write_fd = w;
    return true;
}

int parse_lockstep_ignore(const char* text, AddressRange* ranges, int capacity) {
    if (text == nullptr || ranges == nullptr) return 0;
    if (capacity > kLockstepRangesMax) capacity = kLockstepRangesMax;
    // strnlen reads at most 256 bytes, so a long or unterminated text is cut to its first 255
    // characters, and a token split by that cut is read as the shorter token.
    const size_t length = strnlen(text, kLockstepIgnoreMax + 1);
    const std::string bounded(text, length > kLockstepIgnoreMax ? kLockstepIgnoreMax : length);
    const char* p = bounded.c_str();
    int count = 0;
    while (count < capacity) {
        while (is_separator(*p)) ++p;
        if (*p == '\0') break;
        uint32_t first = 0, last = 0;
        if (!read_hex(p, &first)) break;
        last = first;
        if (*p == '-') {
            ++p;
            // A reversed range such as "20-10" ends parsing, as does a dash with no digits after
            // it.
            if (!read_hex(p, &last) || last < first) break;
        }
        if (*p != '\0' && !is_separator(*p)) break;
        // The end is last + 1 in 64 bits: "FFFFFFFF" becomes {$FFFFFFFF, $100000000} and "10-1F"
        // becomes {$10, $20}.
        ranges[count++] = {first, static_cast<uint64_t>(last) + 1};
    }
    return count;
}

LockstepReply classify_lockstep_reply(const char* line, std::string* path) {
    if (line == nullptr) return LockstepReply::go_on;
    if (std::strcmp(line, "stop") == 0) return LockstepReply::stop;
    // Only "dump" followed by a space counts; the path is the rest and may be empty, while "dump"
    // alone is go_on.
    if (std::strncmp(line, "dump ", 5) == 0) {
        if (path != nullptr) *path = line + 5;
        return LockstepReply::dump;
    }
    return LockstepReply::go_on;
}

}  // namespace tolvercast::diag
