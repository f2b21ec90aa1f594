// A small modal window standing in for one still to be built.
#include "ui/StandInDialog.h"

StandInDialog::StandInDialog(const QString& caption, const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(caption);
    setFixedSize(259, 80);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFont(TFont{}.ToQFont());

    Text.setText(text);
    Text.setAlignment(Qt::AlignCenter);
    Text.setWordWrap(true);
    Text.setGeometry(8, 8, 243, 36);
    OkButton.setGeometry(8, 50, 243, 22);
    OkButton.SetCaption("ok");
    OkButton.OnClick = [this](TObject*) { accept(); };
}
