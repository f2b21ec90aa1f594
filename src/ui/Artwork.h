#pragma once
// The program's pictures, drawn here: the banner with the product's name, the four small clocks
// that show the sync state in the tray, and the application icon.

#include <QIcon>
#include <QImage>

class QPainter;

// The four state clocks, in the order of the window's image list.
enum class ClockState { Initial, TimeRight, TimeSet, Failed };

// The banner: 205 x 44 pixels, transparent where nothing is drawn.
QImage BannerImage();
// A 16 x 16 clock whose face shows the state's colour: magenta (initial), green (time right),
// yellow (time set), red (refused or failed).
QImage StateClockImage(ClockState state);
// The application icon at one size (a square of that many pixels).
QImage ApplicationIconImage(int size);
// Paints the application icon into the square (0, 0, size, size) of any paint device.
void PaintApplicationIcon(QPainter& p, double size);
// The application icon at the sizes desktops ask for.
QIcon ApplicationIcon();
