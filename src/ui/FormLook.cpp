// What the program's windows share.
#include "ui/FormLook.h"

#include "controls/MessageBoxes.h"
#include "controls/Qor_graphics.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

void SetBackground(QWidget& widget, TColor colour) {
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    // Buttons (check boxes among them) fill their face with the button colour.
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, ToQColor(colour));
    widget.setPalette(palette);
}

void SetTextColour(QWidget& widget, TColor colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, ToQColor(colour));
    palette.setColor(QPalette::Text, ToQColor(colour));
    widget.setPalette(palette);
}

TFlatEdit::TFlatEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
}

void TFlatEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TDialogForm::TDialogForm(const QString& caption, QSize clientSize, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(caption);
    setFixedSize(clientSize);
    SetBackground(*this, clWhite);
    setFont(TFont{}.ToQFont());
    if (parent)
        setWindowModality(Qt::WindowModal);
    CentreOnShow(*this);
}

void TDialogForm::BringBack() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TDialogForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Window managers offer minimising despite the dialog's hints: it comes straight back.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized() && isVisible())
                BringBack();
        });
}
