#pragma once
// The set-password dialog: the new password and its confirmation, both shown as "#", with
// "Apply" (the default button: Enter) and "Cancel" (Escape). Made once at start-up and shown again
// for every change; "Apply" sets the applied flag, which every opening clears.

#include "controls/Qor_edit.h"
#include "controls/Qor_grbutton.h"
#include "ui/FormLook.h"

#include <QLabel>

class Tfsetpassword final : public TDialogForm {
public:
    explicit Tfsetpassword(QWidget* parent = nullptr);

    // Closed with "Apply".
    bool Applied() const { return FApplied; }

    QLabel Label1{QStringLiteral("Password:"), this};
    QLabel Label2{QStringLiteral("Confirm:"), this};
    TQor_edit Qor_edit1{this};
    TQor_edit Qor_edit2{this};
    TQor_grbutton Qor_grbutton4{this};
    TQor_grbutton Qor_grbutton1{this};

    // Every time the dialog opens: an empty confirmation box, the flag cleared.
    void FormActivate();
    void Qor_grbutton4Click();
    void Qor_grbutton1Click();

protected:
    void showEvent(QShowEvent* event) override;
    // Enter presses "Apply" (unless another button has the focus); Escape cancels.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool FApplied = false;
};
