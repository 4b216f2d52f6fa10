/*
 * Counts guest program counters in three per-owner tables and reports them. pc_profile_sample
 * finds the owner's table through kOwners, whose index is also the table's index, and
 * HotProgramCounters::sample counts the PC in an open-addressed table with linear probing.
 * pc_profile_report lists each sampled owner's total and hottest PCs as percentages of that total,
 * and pc_profile_reset zeroes the tables. All counters are relaxed atomics, with no lock.
 */
#include "control/guest_profile.h"

#include <algorithm>
#include <cstdio>

namespace tolvercast::diag {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

void HotProgramCounters::sample(uint32_t pc) {
    // The total is counted before probing, so samples that find no slot still count and the
    // reported percentages can sum below 100.
    total_.fetch_add(1, kRelaxed);
    const int home = home_slot(pc);
    for (int i = 0; i < kSlots; ++i) {
        // kSlots is a power of two, so the mask wraps the probe: after slot 511 comes slot 0.
        const int slot = (home + i) & (kSlots - 1);
        const uint32_t held = pcs_[slot].load(kRelaxed);
        if (held == pc) {
            counts_[slot].fetch_add(1, kRelaxed);
            return;
        }
        if (held == kEmpty) {
            // One thread samples at a time (the game thread and the handlers never run at once).
            pcs_[slot].store(pc, kRelaxed);
            counts_[slot].fetch_add(1, kRelaxed);
            return;
        }
    }
    // All 512 slots hold other PCs, so this sample is kept only in total and overflow.
    overflow_.fetch_add(1, kRelaxed);
}

void HotProgramCounters::clear() {
    for (int i = 0; i < kSlots; ++i) {
        pcs_[i].store(kEmpty, kRelaxed);
        counts_[i].store(0, kRelaxed);
    }
    total_.store(0, kRelaxed);
    overflow_.store(0, kRelaxed);
}

uint64_t HotProgramCounters::count_of(uint32_t pc) const {
    for (int i = 0; i < kSlots; ++i) {
        const int slot = (home_slot(pc) + i) & (kSlots - 1);
        const uint32_t held = pcs_[slot].load(kRelaxed);
        if (held == pc) return counts_[slot].load(kRelaxed);
        // A PC is only stored in the first empty slot on its probe path, and slots are never freed
        // one by one, so an empty slot ends the search.
        if (held == kEmpty) return 0;
    }
    return 0;
}

int HotProgramCounters::hottest(uint32_t* pcs, uint64_t* counts, int count) const {
    int filled = 0;
    // Slots are visited in table order into a list sorted highest count first, ties keeping the
    // earlier slot first. With count 3 holding 9,5,2 and a slot of 6, at stops at 1, entries from
    // index 1 move down one, and the list becomes 9,6,5.
    for (int slot = 0; slot < kSlots && count > 0; ++slot) {
        const uint32_t pc = pcs_[slot].load(kRelaxed);
        const uint64_t n = counts_[slot].load(kRelaxed);
        if (pc == kEmpty || n == 0) continue;
        // Insertion into the short sorted list; the lowest falls off a full one.
        int at = filled;
        while (at > 0 && counts[at - 1] < n) --at;
        if (at >= count) continue;
        const int last = std::min(filled, count - 1);
        for (int j = last; j > at; --j) {
            pcs[j] = pcs[j - 1];
            counts[j] = counts[j - 1];
        }
        pcs[at] = pc;
        counts[at] = n;
        if (filled < count) ++filled;
    }
    return filled;
}

GuestProfile& GuestProfile::instance() {
    static GuestProfile profile;
    return profile;
}

HotProgramCounters* GuestProfile::table(uint32_t owner) {
    for (size_t i = 0; i < kOwners.size(); ++i) {
        if (kOwners[i].owner == owner) return &tables_[i];
    }
    return nullptr;
}

}  // namespace tolvercast::diag

using tolvercast::diag::GuestProfile;
using tolvercast::diag::HotProgramCounters;
using tolvercast::diag::kOwners;

void pc_profile_sample(uint32_t pc, uint32_t owner) {
    HotProgramCounters* table = GuestProfile::instance().table(owner);
    if (table != nullptr) table->sample(pc);
}

int pc_profile_report(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    int used = 0;
    // Appends while there is room; the text stops at the buffer's end, never past it.
    auto append = [&](const char* format, auto... args) {
        // Returns false once no further character fits, so callers stop. With size 10, nothing
        // used and 14 characters asked for, snprintf writes 9 and the terminator, used becomes 9,
        // and the result is false.
        if (used >= size - 1) return false;
        const int n = std::snprintf(buffer + used, static_cast<size_t>(size - used), format, args...);
        if (n < 0) return false;
        used = std::min(used + n, size - 1);
        return used < size - 1;
    };
    for (size_t i = 0; i < kOwners.size(); ++i) {
        const HotProgramCounters& table = GuestProfile::instance().at(i);
        const uint64_t total = table.total();
        if (total == 0) continue;
        if (!append("%s: %llu chip accesses", kOwners[i].name, static_cast<unsigned long long>(total))) break;
        uint32_t pcs[6];
        uint64_t counts[6];
        const int hot = table.hottest(pcs, counts, 6);
        bool room = true;
        for (int j = 0; j < hot && room; ++j) {
            room =
                append(" | $%06X %.0f%%", pcs[j], static_cast<double>(counts[j]) * 100.0 / static_cast<double>(total));
        }
        if (!room || !append("%s", "\n")) break;
    }
    return used;
}

void pc_profile_reset(void) {
    for (size_t i = 0; i < kOwners.size(); ++i) GuestProfile::instance().at(i).clear();
}
