// Which guest PCs touch the custom chips, counted per owner of the guest CPU: the main flow, the
// vertical-blank handler and the timer handler. Sampled on every custom-register access, so a
// sample is a multiply, a short probe and an atomic add: no allocation, no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tolvercast::diag {

// One owner's open-addressed table of guest PCs and their access counts.
class HotProgramCounters {
public:
    static constexpr int kSlots = 512;
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;

    HotProgramCounters() { clear(); }

    void sample(uint32_t pc);
    void clear();
    uint64_t total() const { return total_.load(std::memory_order_relaxed); }
    uint64_t overflow() const { return overflow_.load(std::memory_order_relaxed); }
    uint64_t count_of(uint32_t pc) const;
    // The slot that probing starts at for a PC.
    static int home_slot(uint32_t pc) { return static_cast<int>(((pc * 0x9E3779B1u) >> 13) & (kSlots - 1)); }
    // Up to `count` PCs with their counts, highest count first: how many were filled.
    int hottest(uint32_t* pcs, uint64_t* counts, int count) const;

private:
    std::array<std::atomic<uint32_t>, kSlots> pcs_;
    std::array<std::atomic<uint64_t>, kSlots> counts_;
    std::atomic<uint64_t> total_{0};
    std::atomic<uint64_t> overflow_{0};
};

struct ProfileOwner {
    uint32_t owner;
    const char* name;
};
inline constexpr std::array<ProfileOwner, 3> kOwners = {{{0, "flow"}, {3, "irq3"}, {6, "irq6"}}};

class GuestProfile {
public:
    static GuestProfile& instance();
    // The owner's table, or null for an owner other than 0, 3 and 6.
    HotProgramCounters* table(uint32_t owner);
    HotProgramCounters& at(size_t index) { return tables_[index]; }

private:
    std::array<HotProgramCounters, kOwners.size()> tables_;
};

}  // namespace tolvercast::diag

// One custom-register access at a guest PC; owners other than 0, 3 and 6 are ignored.
void pc_profile_sample(uint32_t pc, uint32_t owner);
// The owners with accesses and their six hottest PCs: the characters in the buffer (0 for a null
// buffer or a size of 0 or less). A report longer than the buffer is cut at its end.
int pc_profile_report(char* buffer, int size);
void pc_profile_reset(void);
