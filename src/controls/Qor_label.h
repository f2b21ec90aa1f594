#pragma once
// The library's text label: a drop shadow, a hover colour for the text, a link target that a
// click opens with the system's default handler, and an attachment to another control that the
// label follows when that control moves or changes size, and whose enabled state it takes.

#include "controls/Qor_base.h"

class TQor_label : public TQor_Custom_Label {
public:
    explicit TQor_label(QWidget* parent = nullptr);

    // The control the label follows (nullptr: none); see TControlLink.
    QWidget* LinkedTo() const { return FLink.Control(); }
    void SetLinkedTo(QWidget* control) { FLink.SetControl(control); }
    virtual void FollowLinkedTo() { FLink.Follow(); }

    // The text colour while the pointer is over the label.
    TColor ColorMouse() const { return FColorMouse; }
    void SetColorMouse(TColor value) { FColorMouse = value; }
    bool Shadow() const { return FShadow; }
    void SetShadow(bool value);
    // The shadow lies -ShadowOffset pixels right of and below the text.
    int ShadowOffset() const { return FShadowOffset; }
    void SetShadowOffset(int value);
    const TFont& FontShadow() const { return FFontShadow; }
    void SetFontShadow(const TFont& value);
    // Opened by a click (a web address in the user's browser); empty: no link.
    const std::string& GotoUrl() const { return FGotoUrl; }
    void SetGotoUrl(const std::string& value) { FGotoUrl = value; }

protected:
    void Paint(TCanvas& canvas) override;
    void resizeEvent(QResizeEvent* event) override;
    void MouseEntered() override;
    void MouseLeft() override;
    void Click() override;

private:
    TColor FColorMouse = clBlue;
    bool FShadow = true;
    int FShadowOffset = -2;
    TFont FFontShadow;
    std::string FGotoUrl;
    // The text colour to go back to when the pointer leaves.
    TColor FSavedColor;
    TControlLink FLink;
};
