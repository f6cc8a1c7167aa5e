#pragma once
// The application's trace colour tables: channel n takes screen colour
// (n - 1) mod 12 and print colour (n - 1) mod 4. Colours are 0x00BBGGRR.
//
// The screen table starts as four colours repeated (yellow, green, cyan,
// red); on a screen of 16 bits per pixel or more, start-up replaces it with
// six colours repeated (QxUseDeepScreenTraceColors).
//
// Threads: start-up changes the table before any channel exists; after that
// it is only read.
#include <array>
#include <cstdint>

using QxColorRef = std::uint32_t;  // 0x00BBGGRR

inline constexpr std::size_t kQxTraceColorCount = 12;
inline constexpr std::size_t kQxPrintColorCount = 4;

// The screen table of shallow screens.
inline constexpr std::array<QxColorRef, kQxTraceColorCount> kQxShallowTraceColors = {
    0x00FFFF, 0x00FF00, 0xFFFF00, 0x0000FF, 0x00FFFF, 0x00FF00,
    0xFFFF00, 0x0000FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0x0000FF};
// The screen table of screens with 16 bits per pixel or more.
inline constexpr std::array<QxColorRef, kQxTraceColorCount> kQxDeepTraceColors = {
    0x51EEEA, 0x00FF00, 0xFFFF00, 0xFF60FF, 0x0080FF, 0x0000FF,
    0x51EEEA, 0x00FF00, 0xFFFF00, 0xFF60FF, 0x0080FF, 0x0000FF};
inline constexpr std::array<QxColorRef, kQxPrintColorCount> kQxPrintColors = {0x800000, 0x008000, 0x000080, 0x800080};

// The screen table in force.
const std::array<QxColorRef, kQxTraceColorCount>& QxTraceColors();
// Start-up: chooses the table by the screen depth (bits per pixel).
void QxChooseTraceColors(int screenBitsPerPixel);
// Puts the shallow table back (tests).
void QxResetTraceColors();

// Colour of channel number n (any n: the index is a non-negative modulo).
QxColorRef QxTraceColorOf(std::int32_t number);
QxColorRef QxPrintColorOf(std::int32_t number);
