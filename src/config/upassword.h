#pragma once
// The password prompt: one edit box that shows "#" for every character typed. Enter closes it
// as entered; any other way of closing it (its close button, Escape) leaves the entered flag
// clear. A prompt is made for one check and destroyed after it.

#include "controls/FormLook.h"
#include "controls/Qor_edit.h"

class Tfpassword final : public TDialogForm {
public:
    explicit Tfpassword(QWidget* parent = nullptr);

    // Closed by Enter.
    bool Entered() const { return FEntered; }
    void SetEntered(bool value) { FEntered = value; }

    TQor_edit Qor_edit1{this};

    // Every time the prompt opens: an empty box, the flag cleared.
    void FormActivate();
    void Qor_edit1KeyPress(QChar& key);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool FEntered = false;
};
