// The valid savestate the savestate fuzz target lays its inputs over: saved from a bring-up on the
// synthetic disks with a gameplay loop parked at its first resume point.
#pragma once

#include <string>

// Builds the disks in folder, brings the machine up, runs the loop a few frames and saves to file;
// 0 or -1. The machine stays up for the loads that follow.
int savestate_fuzz_build_base(const std::string& folder, const std::string& file);
