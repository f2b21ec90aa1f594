// A small modal window standing in for one still to be built.
#include "ui/StandInDialog.h"

StandInDialog::StandInDialog(const QString& caption, const QString& text, QWidget* parent)
    : TDialogForm(caption, QSize(259, 80), parent) {
    Text.setText(text);
    Text.setAlignment(Qt::AlignCenter);
    Text.setWordWrap(true);
    Text.setGeometry(8, 8, 243, 36);
    OkButton.setGeometry(8, 50, 243, 22);
    OkButton.SetCaption("ok");
    OkButton.OnClick = [this](TObject*) { accept(); };
}
