// The setup session's validator: decides whether the staged files are one complete supported disk set, given as
// the three loose images or as one ZIP archive holding them, and if so installs it through the selection store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestov/zip_limits.hpp"
#include "platform/disk_selection_store.h"
#include "setup_ui/session.h"

namespace tolvercast::platform {

// What one player's archive may hold: three double-density images with room to spare.
inline constexpr kestov::zip::ExtractionLimits kDiskArchiveLimits = {
    .max_compressed_bytes = 33554432,
    .max_expanded_bytes = 16777216,
    .max_entry_bytes = 4194304,
    .max_entries = 128,
};

// Empty text: the set was accepted and installed; otherwise the reason the setup screen shows. `store` must not
// be null.
std::string validate_staged_disks(const DiskSelectionStore* store, const std::vector<setup_ui::StagedFile>& staged);

}  // namespace tolvercast::platform
