#pragma once
// The push button of every window: a two-colour gradient whose start colour follows the
// pointer (normal, over, pressed), with an optional glyph, a small LED indicator, a caption and
// a border. It takes the keyboard's focus (Tab, a click), shows it, and Space or Enter click
// it. Linked to another control (LinkedTo) it moves with that control and takes over its
// enabled state.

#include "controls/Qor_base.h"

#include <QImage>

enum TVerticalAlignment { taAlignTop, taAlignBottom, taVerticalCenter };
enum tledstyle { lssquare, lsellipse, lsbox, lscheck };
enum tledposition { lpleft, lpright };

class TQor_grbutton : public TQor_Custom_Panel {
public:
    explicit TQor_grbutton(QWidget* parent = nullptr);

    // Setters store a different value and repaint, unless they say otherwise.
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value);
    // Start colours: normal (Color, from the panel), pointer over, pointer over and pressed.
    // ColorOver and ColorDown are stored without a repaint.
    TColor ColorOver() const { return FColorOver; }
    void SetColorOver(TColor value) { FColorOver = value; }
    TColor ColorDown() const { return FColorDown; }
    void SetColorDown(TColor value) { FColorDown = value; }
    TColor GradientEnd() const { return FGradientEnd; }
    void SetGradientEnd(TColor value);
    TGradientStyle GradientStyle() const { return FGradientStyle; }
    void SetGradientStyle(TGradientStyle value);
    // Swaps start and end colour; stored without a repaint.
    bool GradinetFlip() const { return FGradinetFlip; }
    void SetGradinetFlip(bool value) { FGradinetFlip = value; }
    TColor ColorBorder() const { return FColorBorder; }
    void SetColorBorder(TColor value);
    // The border's pen width; 0 draws no border.
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    TVerticalAlignment VerticalAlignment() const { return FVerticalAlignment; }
    void SetVerticalAlignment(TVerticalAlignment value);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value);
    bool ShowCaption() const { return FShowCaption; }
    void SetShowCaption(bool value);
    // The caption's font while the pointer is over the button (Font otherwise).
    const TFont& FontMouseOver() const { return FFontMouseOver; }
    void SetFontMouseOver(const TFont& value);
    // A picture centred on the button; pixels of its top-left pixel's colour let the
    // gradient's start colour through. Always repaints.
    const QImage& Glyph() const { return FGlyph; }
    void SetGlyph(const QImage& value);
    bool LedExists() const { return FLedExists; }
    void SetLedExists(bool value);
    bool LedState() const { return FLedState; }
    void SetLedState(bool value);
    TColor LedColorOn() const { return FLedColorOn; }
    void SetLedColorOn(TColor value);
    TColor LedColorOff() const { return FLedColorOff; }
    void SetLedColorOff(TColor value);
    tledstyle LedStyle() const { return FLedStyle; }
    void SetLedStyle(tledstyle value);
    tledposition LedPosition() const { return FLedPosition; }
    void SetLedPosition(tledposition value);
    // A click flips LedState (while Enabled); stored without a repaint.
    bool LedChangeOnClick() const { return FLedChangeOnClick; }
    void SetLedChangeOnClick(bool value) { FLedChangeOnClick = value; }
    // The button's own enabled flag: it only decides whether a click may flip the LED. The
    // toolkit's enabled state of the control is not touched. Stored without a repaint.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }

    // The control the button follows (nullptr: none); see TControlLink.
    QWidget* LinkedTo() const { return FLink.Control(); }
    void SetLinkedTo(QWidget* control) { FLink.SetControl(control); }
    virtual void FollowLinkedTo() { FLink.Follow(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Space and Enter click the focused button; the focus shows as a dotted rectangle.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    void MouseEntered() override;
    void MouseLeft() override;
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    void Click() override;

private:
    void Paint();
    void DrawGlyph();
    void DrawLed();
    void DrawCaption();

    std::string FCaption;
    TColor FColorOver = clSilver;
    TColor FColorDown = clGray;
    TColor FGradientEnd = clWhite;
    TGradientStyle FGradientStyle = gsVertical;
    bool FGradinetFlip = false;
    TColor FColorBorder = clBlack;
    int FBorderWidth = 1;
    TAlignment FAlignment = taCenter;
    TVerticalAlignment FVerticalAlignment = taVerticalCenter;
    bool FWordWrap = false;
    bool FShowCaption = true;
    TFont FFontMouseOver;
    QImage FGlyph;
    bool FLedExists = false;
    bool FLedState = false;
    TColor FLedColorOn = clGreen;
    TColor FLedColorOff = clRed;
    tledstyle FLedStyle = lsellipse;
    tledposition FLedPosition = lpright;
    bool FLedChangeOnClick = false;
    bool FEnabled = true;
    TControlLink FLink;

    // The look comes from these flags at every repaint.
    bool FOver = false;
    bool FPressed = false;
    int FLedWidth = 0;
    // The off-screen picture; its canvas keeps pen and brush from one paint to the next.
    QImage FBitmap;
    TCanvas FCanvas{&FBitmap};
};
