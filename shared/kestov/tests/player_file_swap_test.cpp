// A dump into a device or FIFO against a target swapped between the writer's check and its open: the program's open()
// is a seam (open_seam.c) that renames a player's regular file over the FIFO at that moment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kestov/player_file.hpp"
#include "open_seam.h"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = kestov::player_file;

// What the dump opened is looked at again: a regular file swapped in for the FIFO is refused before a byte goes out
// and keeps its content.
TEST(PlayerFileSwap, ADumpRefusesARegularFileSwappedInForItsFifo) {
    TempFolder dir;
    const fs::path fifo = dir.path("dump");
    const fs::path file = dir.path("notes");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TempFolder::write(file, {'o', 'l', 'd'});
    open_seam_arm(fifo.c_str(), file.c_str());
    std::string error;
    EXPECT_FALSE(pf::write(fifo, "new", error, pf::Target::device_in_place));
    EXPECT_EQ(open_seam_armed(), 0) << "the dump never opened its target";
    EXPECT_EQ(error, "not a regular file");
    EXPECT_TRUE(fs::is_regular_file(fifo));
    EXPECT_EQ(TempFolder::read(fifo), "old");
}

}  // namespace
