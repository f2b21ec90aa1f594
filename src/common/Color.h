#pragma once
// Colours as the window framework's 32-bit values: red in the lowest byte, then green, then
// blue. A value with the top byte 0xFF is a reference to a system colour (clBtnFace, ...),
// which the widget layer resolves to the user's current colour before using its bytes.

#include <cstdint>

using TColor = std::uint32_t;

constexpr TColor RGBColor(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr unsigned RedOf(TColor c) {
    return c & 0xFF;
}
constexpr unsigned GreenOf(TColor c) {
    return (c >> 8) & 0xFF;
}
constexpr unsigned BlueOf(TColor c) {
    return (c >> 16) & 0xFF;
}

inline constexpr TColor clBlack = RGBColor(0, 0, 0);
inline constexpr TColor clWhite = RGBColor(255, 255, 255);
inline constexpr TColor clSilver = RGBColor(192, 192, 192);
inline constexpr TColor clGray = RGBColor(128, 128, 128);
inline constexpr TColor clGreen = RGBColor(0, 128, 0);
inline constexpr TColor clLime = RGBColor(0, 255, 0);
inline constexpr TColor clYellow = RGBColor(255, 255, 0);
inline constexpr TColor clRed = RGBColor(255, 0, 0);
inline constexpr TColor clBlue = RGBColor(0, 0, 255);

// System colour references (the framework's values: 0xFF000000 | the colour's index).
inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;

constexpr bool IsSystemColor(TColor c) {
    return (c & 0xFF000000) == clSystemColor;
}
