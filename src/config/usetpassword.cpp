// The set-password dialog.
#include "config/usetpassword.h"

#include <QKeyEvent>

Tfsetpassword::Tfsetpassword(QWidget* parent)
    : TDialogForm(QStringLiteral("Set Admin Password"), QSize(309, 89), parent) {
    Label1.move(8, 8);
    Label2.move(8, 35);
    Qor_edit1.setGeometry(112, 8, 187, 21);
    Qor_edit2.setGeometry(112, 35, 187, 21);
    for (TQor_edit* edit : {&Qor_edit1, &Qor_edit2})
        edit->SetPasswordChar(QChar('#'));
    Qor_grbutton4.setGeometry(8, 59, 65, 22);
    Qor_grbutton4.SetCaption("Apply");
    Qor_grbutton4.OnClick = [this](TObject*) { Qor_grbutton4Click(); };
    Qor_grbutton1.setGeometry(234, 59, 65, 22);
    Qor_grbutton1.SetCaption("Cancel");
    Qor_grbutton1.OnClick = [this](TObject*) { Qor_grbutton1Click(); };
}

void Tfsetpassword::FormActivate() {
    Qor_edit2.clear();
    FApplied = false;
}

void Tfsetpassword::Qor_grbutton4Click() {
    FApplied = true;
    accept();
}

void Tfsetpassword::Qor_grbutton1Click() {
    reject();
}

void Tfsetpassword::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
    Qor_edit1.setFocus();
}

void Tfsetpassword::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Qor_grbutton4Click();
        return;
    }
    TDialogForm::keyPressEvent(event);
}
