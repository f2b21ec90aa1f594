#pragma once
// What the program's windows share: a white face, the system's dialog font (Tahoma, 11 pixels,
// or the closest sans font), and fixed-size dialogs with only a close button in their title.

#include "common/Color.h"

#include <QDialog>
#include <QSize>
#include <QString>
#include <QWidget>

// The widget's face (and the base of a text box) in the colour.
void SetBackground(QWidget& widget, TColor colour);
// The widget's text in the colour.
void SetTextColour(QWidget& widget, TColor colour);

// A dialog of a fixed client size with a caption, a white face and the window font.
class TDialogForm : public QDialog {
public:
    TDialogForm(const QString& caption, QSize clientSize, QWidget* parent);
};
