// What the program's windows share.
#include "ui/FormLook.h"

#include "controls/Qor_graphics.h"

void SetBackground(QWidget& widget, TColor colour) {
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, ToQColor(colour));
    palette.setColor(QPalette::Base, ToQColor(colour));
    widget.setPalette(palette);
}

void SetTextColour(QWidget& widget, TColor colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, ToQColor(colour));
    palette.setColor(QPalette::Text, ToQColor(colour));
    widget.setPalette(palette);
}

TDialogForm::TDialogForm(const QString& caption, QSize clientSize, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(caption);
    setFixedSize(clientSize);
    SetBackground(*this, clWhite);
    setFont(TFont{}.ToQFont());
}
