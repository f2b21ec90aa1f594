#pragma once
// The single-line text entry of the system. It adds a colour and font that follow the focus and
// the pointer, and an input mode that restricts what can be typed and cleans the text up when
// the user leaves the field or presses Enter: whole, decimal or hexadecimal numbers (optionally
// kept within a range and formatted to a number of decimals), or free text.

#include "controls/Qor_base.h"

enum TEditMode { mNumEdit, mFloatEdit, mTextEdit, mHexEdit };

class QProxyStyle;

class TQor_edit : public TQor_Custom_Edit {
public:
    explicit TQor_edit(QWidget* parent = nullptr);

    std::string Text() const { return text().toStdString(); }
    void SetText(const std::string& value) { setText(QString::fromStdString(value)); }

    // EditMode, Decimals, ValueMin and ValueMax clean the text up again when they change.
    TEditMode EditMode() const { return FEditMode; }
    void SetEditMode(TEditMode value);
    // Digits after the decimal separator in mFloatEdit; 0 or less: the text is not formatted.
    int Decimals() const { return FDecimals; }
    void SetDecimals(int value);
    // Numbers are clamped to ValueMin .. ValueMax. Stored only.
    bool ValueRange() const { return FValueRange; }
    void SetValueRange(bool value) { FValueRange = value; }
    // Accepted only below ValueMax: set ValueMax first when raising both.
    double ValueMin() const { return FValueMin; }
    void SetValueMin(double value);
    // Accepted only above ValueMin.
    double ValueMax() const { return FValueMax; }
    void SetValueMax(double value);
    // Backgrounds while focused, while neither focused nor under the pointer, and while under
    // the pointer and not focused; a new value shows at the next focus or pointer change.
    TColor ColorIn() const { return FColorIn; }
    void SetColorIn(TColor value);
    TColor ColorOut() const { return FColorOut; }
    void SetColorOut(TColor value);
    TColor ColorMouse() const { return FColorMouse; }
    void SetColorMouse(TColor value);
    // Fonts while focused and while under the pointer (Font otherwise); a new value shows at the
    // next focus or pointer change.
    const TFont& FontEditing() const { return FFontEditing; }
    void SetFontEditing(const TFont& value);
    const TFont& FontMouseOver() const { return FFontMouseOver; }
    void SetFontMouseOver(const TFont& value);
    // Kept as settings: the edit is a single line without wrapping.
    bool Wordwrap() const { return FWordwrap; }
    void SetWordwrap(bool value) { FWordwrap = value; }
    bool Multiline() const { return FMultiline; }
    void SetMultiline(bool value) { FMultiline = value; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    // Shows every character as this one; the null character shows the text.
    QChar PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(QChar value);

    // Cleans the text up by EditMode (nothing in mTextEdit).
    void ValidateText();

    // A typed character after the key filter: the null character for a filtered key, 13 for
    // Enter (after ValidateText ran), 8 for backspace.
    TKeyPressEvent OnKeyPress;
    TNotifyEvent OnChange;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void MouseEntered() override;
    void MouseLeft() override;
    void FontChanged() override;

private:
    // The character let through by the key filter of the mode, or the null character.
    QChar FilterKey(QChar key) const;
    // Colour and font for the focus and pointer state.
    void ShowLook(TColor colour, const TFont& font);

    TEditMode FEditMode = mTextEdit;
    int FDecimals = 2;
    bool FValueRange = false;
    double FValueMin = 0;
    double FValueMax = 0;
    TColor FColorIn = 13303754;
    TColor FColorOut = clWhite;
    TColor FColorMouse = 12058623;
    TFont FFontEditing;
    TFont FFontMouseOver;
    bool FWordwrap = false;
    bool FMultiline = false;
    TAlignment FAlignment = taLeftJustify;
    QChar FPasswordChar;
    QProxyStyle* FPasswordStyle = nullptr; // a child of the edit

    bool FOver = false;
    bool FEntered = false;
    // Which font shows now: Font, FontEditing or FontMouseOver.
    const TFont* FShown = &FFont;
};
