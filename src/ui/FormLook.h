#pragma once
// What the program's windows share: a white face, the system's dialog font (Tahoma, 11 pixels,
// or the closest sans font), flat edits, and fixed-size dialogs with only a close button in
// their title.

#include "common/Color.h"

#include <QDialog>
#include <QLineEdit>
#include <QSize>
#include <QString>
#include <QWidget>

// The widget's face (and the base of a text box) in the colour.
void SetBackground(QWidget& widget, TColor colour);
// The widget's text in the colour.
void SetTextColour(QWidget& widget, TColor colour);

// A plain single-line edit without a frame, which shows the keyboard's focus as a dotted
// rectangle along its edge.
class TFlatEdit final : public QLineEdit {
public:
    explicit TFlatEdit(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A dialog of a fixed client size with a caption, a white face and the window font. With a
// parent it is a window of that parent's and blocks only that one while it is open (a tray
// click can still reach it); it cannot stay minimised, since the user could find no way back
// to it while its parent is hidden.
class TDialogForm : public QDialog {
public:
    TDialogForm(const QString& caption, QSize clientSize, QWidget* parent);

    // Shows the dialog as it was, in front, and gives it the keyboard.
    void BringBack();

protected:
    void changeEvent(QEvent* event) override;
};
