// The profile: which levels the player has completed, kept in a small JSON file named by the
// setting `profile`, and the rules that decide which levels level select may choose.
//
// The profile is loaded at the first query and kept; only marking a level writes it back, whole
// (a temporary file in the same folder, then a rename), so a failed or cut-off write leaves the
// old file as it was.
#pragma once

#include <array>
#include <cstddef>
#include <string>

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
