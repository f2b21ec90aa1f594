// The password prompt.
#include "config/upassword.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

constexpr char16_t kEnter = 13;

} // namespace

Tfpassword::Tfpassword(QWidget* parent)
    : TDialogForm(QStringLiteral("Enter Password (Kelvor)"), QSize(282, 38), parent) {
    Qor_edit1.setGeometry(8, 8, 266, 21);
    Qor_edit1.SetPasswordChar(QChar('#'));
    Qor_edit1.OnKeyPress = [this](TObject*, QChar& key) { Qor_edit1KeyPress(key); };
}

void Tfpassword::FormActivate() {
    Qor_edit1.clear();
    FEntered = false;
}

void Tfpassword::Qor_edit1KeyPress(QChar& key) {
    if (key == QChar(kEnter)) {
        FEntered = true;
        accept();
    }
}

void Tfpassword::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the screen, also when the main window is hidden in the tray.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    FormActivate();
    Qor_edit1.setFocus();
}
