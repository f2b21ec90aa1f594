#pragma once
// The library's multi-line text box: another background colour and font while the pointer is
// over it, events for scrolling and for the pointer entering and leaving, a line limit that
// keeps only the newest or the oldest lines, and an operation that scrolls to the last line.
//
// Lines are the text's paragraphs; an empty last line (after a final line break) is not
// counted.

#include "controls/Qor_base.h"

#include <QPlainTextEdit>

#include <string>
#include <vector>

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TQor_memo : public TQor_Visual<QPlainTextEdit> {
public:
    explicit TQor_memo(QWidget* parent = nullptr);

    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    // The background while the pointer is over the memo; equal to Color, the pointer changes
    // neither colour nor font.
    TColor MouseOverColor() const { return FMouseOverColor; }
    void SetMouseOverColor(TColor value) { FMouseOverColor = value; }
    const TFont& FontMouseOver() const { return FFontMouseOver; }
    void SetFontMouseOver(const TFont& value);
    // The most lines kept; 0: no limit. 1, 2 and negative values are ignored. With the caret on
    // line 3 or below the oldest lines at the top go (and the caret moves to the end),
    // otherwise the lines at the bottom (and the caret moves to the start).
    int MaxLines() const { return FMaxLines; }
    void SetMaxLines(int value);
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value);

    std::string Text() const { return toPlainText().toStdString(); }
    void SetText(const std::string& value) { setPlainText(QString::fromStdString(value)); }
    int LineCount() const;
    std::vector<std::string> Lines() const;
    // Appends a line and puts the caret after it.
    void AddLine(const std::string& line);
    // Scrolls to the last line as a scroll request, so OnVScroll is raised.
    void ScrollToEnd();

    // Raised on every scroll request, before it is carried out.
    TNotifyEvent OnHScroll;
    TNotifyEvent OnVScroll;
    // The text changed (after the line limit was applied).
    TNotifyEvent OnChange;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void MouseEntered() override;
    void MouseLeft() override;
    void FontChanged() override;

private:
    void Changed();
    void ApplyLineLimit();

    TColor FColor = clWindow;
    TColor FMouseOverColor = clWindow;
    TFont FFontMouseOver;
    int FMaxLines = 0;
    TScrollStyle FScrollBars = ssNone;
    bool FWordWrap = true;
    // The look to go back to when the pointer leaves.
    TColor FSavedColor = clWindow;
    TFont FSavedFont;
    bool FHover = false;
    bool FChanging = false;
};
