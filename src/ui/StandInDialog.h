#pragma once
// A small modal window with a caption, a line of text and an "ok" button. It stands in for the
// about box and the update window until they are built.

#include "controls/Qor_grbutton.h"
#include "ui/FormLook.h"

#include <QLabel>

class StandInDialog final : public TDialogForm {
public:
    StandInDialog(const QString& caption, const QString& text, QWidget* parent = nullptr);

    QLabel Text{this};
    TQor_grbutton OkButton{this};
};
