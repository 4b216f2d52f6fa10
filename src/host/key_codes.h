// The key and pad codes the input routing compares, as the bindings number them: SDL keycodes and
// SDL gamepad button numbers, 100 + 2 x axis (+1 positive) for stick directions. Named here
// without SDL so that the rooms above host can compare them; host_input.cpp checks them against
// SDL's own.
#pragma once

#include <cstdint>

inline constexpr int32_t kKeyReturn = 0x0D;
inline constexpr int32_t kKeyEscape = 0x1B;
inline constexpr int32_t kKeyTab = 0x09;
inline constexpr int32_t kKeySpace = 0x20;
inline constexpr int32_t kKeyC = 'c';
inline constexpr int32_t kKeyD = 'd';
inline constexpr int32_t kKeyL = 'l';
inline constexpr int32_t kKeyO = 'o';
inline constexpr int32_t kKeyS = 's';
inline constexpr int32_t kKeyZ = 'z';
inline constexpr int32_t kKeyRight = 0x4000004F;
inline constexpr int32_t kKeyLeft = 0x40000050;
inline constexpr int32_t kKeyDown = 0x40000051;
inline constexpr int32_t kKeyUp = 0x40000052;
inline constexpr int32_t kKeyLCtrl = 0x400000E0;

inline constexpr int32_t kPadA = 0;
inline constexpr int32_t kPadB = 1;
inline constexpr int32_t kPadStart = 6;
inline constexpr int32_t kPadUp = 11;
inline constexpr int32_t kPadDown = 12;
inline constexpr int32_t kPadLeft = 13;
inline constexpr int32_t kPadRight = 14;
inline constexpr int32_t kStickLeft = 100;
inline constexpr int32_t kStickRight = 101;
inline constexpr int32_t kStickUp = 102;
inline constexpr int32_t kStickDown = 103;
