// The profile: which levels the player has completed, kept in a small JSON file named by the
// setting `profile`, and the rules that decide which levels level select may choose.
//
// The profile is loaded at the first query and kept; only marking a level writes it back, off the
// frame through the player-file writer, merged into the file as it is then (its levels and the
// levels marked since the last write that landed, its other members kept: a hand reset stays) and
// whole (a temporary file, then a rename). A file that is there but was not loaded (unreadable,
// longer than the reader takes, not a JSON object) is read as far as the lenient reader goes and
// never written over.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr int kProfileLevels = 90;
inline constexpr size_t kProfileReadMax = 4095;  // bytes of the file that are read

// One flag per level 1-90 (index 0 unused).
using ProfileLevels = std::array<bool, kProfileLevels + 1>;

// Lenient reading: after the first "completed" key and the next '[', every run of decimal digits
// up to the first ']' is a number, and numbers 1-90 mark their levels. Text without the key or
// the bracket marks nothing. Reads at most kProfileReadMax bytes of the text.
ProfileLevels pc_profile_parse(const char* text, size_t size);
// The file's text: {"completed": [...]} with the marked levels in ascending order.
std::string pc_profile_format(const ProfileLevels& levels);
// A profile's text with its "completed" list made levels and every other member and all the rest of the text kept
// (white space alone becomes the format above). False with the reason when the text is not one JSON object, names
// "completed" twice or not as a list, or would hide a level from the lenient reader: such a file is not written
// over.
bool pc_profile_with_completed(std::string_view text, const ProfileLevels& levels, std::string& out,
                               std::string& reason);

// 1 when level n (1-90) is completed.
int pc_profile_completed(int n);
// The highest completed level, or 0.
int pc_profile_highest_completed(void);
// Marks level n (1-90) and rewrites the file when it was not marked yet.
void pc_profile_mark_completed(int n);
// Whether level select may choose level n.
int pc_profile_unlocked(int n);
// When level n is unlocked, makes it the start level and returns 1; else 0. The start level is
// held by the frame room, reached through the native hook table (native/native_hooks.h).
int pc_profile_try_select(int n);
// Forgets the loaded profile: the next query reads the file again.
void pc_profile_forget(void);
