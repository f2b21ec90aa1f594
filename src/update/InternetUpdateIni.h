#pragma once
// "InternetUpdate.ini" in the program folder: where the update window stood and how large it
// was, in section "InternetUpdate" with the integer keys "Left", "Top", "Height" and "Width".

#include <string>
#include <string_view>

inline constexpr std::string_view kInternetUpdateIniName = "InternetUpdate.ini";

struct WindowBounds {
    int Left = 0;
    int Top = 0;
    int Height = 0;
    int Width = 0;
    friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

// The bounds the file holds; each key that is missing, or no whole number, or a file that
// cannot be read, gives the value of defaults.
WindowBounds ReadWindowBounds(const std::string& path, const WindowBounds& defaults);

// Writes the four keys in their order (anything else in the file stays); the file is replaced
// as a whole. Raises std::system_error when it cannot be written.
void WriteWindowBounds(const std::string& path, const WindowBounds& bounds);

// The saved bounds made to fit an area (the screen's available part): the size no smaller
// than the minimum nor larger than the area, the place such that the window lies inside it.
WindowBounds FitWindowBounds(const WindowBounds& saved, const WindowBounds& area, int minWidth,
                             int minHeight);
