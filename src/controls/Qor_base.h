#pragma once
// The visual bases of the in-house controls. Each publishes its revision text (Version), a
// font with a colour, and the pointer events OnMouseEnter and OnMouseLeave raised from the
// toolkit's enter and leave events, besides the mouse events and the click of a control.
// Events are plain callables whose first argument is the sender; an unattached one is skipped.
//
// TControlLink makes a control follow another one (LinkedTo of the button and the label).

#include "common/Defaults.h"
#include "controls/Qor_graphics.h"

#include <QEnterEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent = std::function<void(TObject* Sender, Qt::MouseButton Button,
                                       Qt::KeyboardModifiers Shift, int X, int Y)>;
using TMouseMoveEvent =
    std::function<void(TObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y)>;
// Key is a Qt::Key value; setting it to 0 swallows the key.
using TKeyEvent = std::function<void(TObject* Sender, int& Key, Qt::KeyboardModifiers Shift)>;
// Key is the typed character; setting it to the null character swallows it.
using TKeyPressEvent = std::function<void(TObject* Sender, QChar& Key)>;

// Calls the event with the arguments when it is attached.
template <class Event, class... Args> void Raise(const Event& event, Args&&... args) {
    if (event)
        event(std::forward<Args>(args)...);
}

// A setter's rule: a different value is stored and the control repaints (later, in the event
// loop); an equal value does nothing. True when the value was stored.
template <class T> bool StoreAndRepaint(QWidget& control, T& field, const T& value) {
    if (field == value)
        return false;
    field = value;
    control.update();
    return true;
}

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// The TCanvas::DrawText flag of a horizontal alignment.
unsigned AlignmentFormat(TAlignment alignment);

// Background and text of a toolkit text box (edit, memo) in these colours and this font; a
// disabled box keeps the toolkit's greyed look.
void ShowBackground(QWidget& box, TColor colour);
void ShowTextFont(QWidget& box, const TFont& font);

// What every visual control of the library adds to its toolkit class.
template <class Framework> class TQor_Visual : public Framework {
public:
    const std::string& Version() const { return FVersion; }

    const TFont& Font() const { return FFont; }
    void SetFont(const TFont& font) {
        if (font == FFont)
            return;
        FFont = font;
        FontChanged();
    }

    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;

protected:
    TQor_Visual(std::string_view revisionTag, QWidget* parent)
        : Framework(parent), FVersion(std::string(revisionTag) + std::string(kMakerContact)) {}

    // The pointer moved onto / off the control.
    virtual void MouseEntered() { Raise(OnMouseEnter, this); }
    virtual void MouseLeft() { Raise(OnMouseLeave, this); }
    // The left button went down on the control and came up over it.
    virtual void Click() { Raise(OnClick, this); }
    virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        Raise(OnMouseDown, this, button, shift, x, y);
    }
    virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        Raise(OnMouseUp, this, button, shift, x, y);
    }
    virtual void FontChanged() { this->update(); }

    void enterEvent(QEnterEvent* event) override {
        Framework::enterEvent(event);
        MouseEntered();
    }
    void leaveEvent(QEvent* event) override {
        Framework::leaveEvent(event);
        MouseLeft();
    }
    void mousePressEvent(QMouseEvent* event) override {
        Framework::mousePressEvent(event);
        event->accept(); // the control handled it: it goes no further
        if (event->button() == Qt::LeftButton)
            FClicking = true;
        const QPoint at = event->position().toPoint();
        MouseDown(event->button(), event->modifiers(), at.x(), at.y());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        Framework::mouseReleaseEvent(event);
        event->accept();
        const QPoint at = event->position().toPoint();
        if (event->button() == Qt::LeftButton && FClicking) {
            FClicking = false;
            if (this->rect().contains(at))
                Click();
        }
        MouseUp(event->button(), event->modifiers(), at.x(), at.y());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        Framework::mouseMoveEvent(event);
        event->accept();
        const QPoint at = event->position().toPoint();
        Raise(OnMouseMove, this, event->modifiers(), at.x(), at.y());
    }

    std::string FVersion;
    TFont FFont;

private:
    bool FClicking = false;
};

// A painted control without a frame of its own.
class TQor_Custom_PaintBox : public TQor_Visual<QWidget> {
public:
    void SetVersion(const std::string& value) { FVersion = value; }

protected:
    TQor_Custom_PaintBox(std::string_view revisionTag, QWidget* parent);
};

// A panel: a painted control with a background colour.
class TQor_Custom_Panel : public TQor_Visual<QWidget> {
public:
    void SetVersion(const std::string& value) { FVersion = value; }

    TColor Color() const { return FColor; }
    // Stores a different colour and repaints.
    void SetColor(TColor value);

protected:
    TQor_Custom_Panel(std::string_view revisionTag, QWidget* parent);

    TColor FColor = clBtnFace;
};

// A single-line edit with a background colour; its font is the one it shows.
class TQor_Custom_Edit : public TQor_Visual<QLineEdit> {
public:
    void SetVersion(const std::string& value) { FVersion = value; }

    TColor Color() const { return FColor; }
    // Stores a different colour and shows it.
    void SetColor(TColor value);

protected:
    TQor_Custom_Edit(std::string_view revisionTag, QWidget* parent);

    void FontChanged() override { ShowTextFont(*this, FFont); }

    TColor FColor = clWhite;
};

// A text label without a window of its own: caption, alignment, auto-size, word wrap,
// transparency. Transparent, it draws its text over its parent; opaque (the default), it fills
// its area with Color first. A disabled label draws its text engraved in grey.
class TQor_Custom_Label : public TQor_Visual<QWidget> {
public:
    void SetVersion(const std::string& value) { FVersion = value; }

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    // Fits the label to its text (keeping the right edge of a right-aligned label, and the
    // width of a word-wrapped one).
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);
    // An ampersand marks the next character as the accelerator, drawn underlined.
    bool ShowAccelChar() const { return FShowAccelChar; }
    void SetShowAccelChar(bool value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);

protected:
    TQor_Custom_Label(std::string_view revisionTag, QWidget* parent);

    // Composes the picture in an off-screen image and copies it once.
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void FontChanged() override;

    // The label's own picture: the background when opaque, then the text.
    virtual void Paint(TCanvas& canvas);
    // Draws (or with tfCalcRect measures) the caption in the canvas font.
    void DoDrawText(TCanvas& canvas, TRect& rect, unsigned format);
    void AdjustBounds();
    QString CaptionText() const { return QString::fromStdString(FCaption); }
    unsigned AccelFormat() const { return FShowAccelChar ? 0u : unsigned(tfNoPrefix); }

private:
    std::string FCaption;
    TAlignment FAlignment = taLeftJustify;
    bool FAutoSize = true;
    bool FWordWrap = false;
    bool FTransparent = false;
    bool FShowAccelChar = true;
    TColor FColor = clBtnFace;
    QImage FImage;
    TCanvas FCanvas{&FImage};
};

// Keeps a control (the follower) at a fixed offset from another one while that one moves or is
// resized, and reports that one's enabled state. A control that is destroyed is let go.
class TControlLink final : public QObject {
public:
    // follow runs when the linked control moved or was resized; enabledChanged gets its new
    // enabled state.
    TControlLink(QWidget& follower, std::function<void()> follow,
                 std::function<void(bool)> enabledChanged);
    ~TControlLink() override;

    QWidget* Control() const { return FControl; }
    // Links another control (nullptr: none) and takes the offsets from the current places.
    void SetControl(QWidget* control);
    // Takes the offsets anew from the current places.
    void TakeOffsets();
    // Moves the follower to the linked control's place plus the offsets, keeping its size.
    void Follow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& FFollower;
    QPointer<QWidget> FControl;
    int FDx = 0;
    int FDy = 0;
    std::function<void()> FFollow;
    std::function<void(bool)> FEnabledChanged;
};
