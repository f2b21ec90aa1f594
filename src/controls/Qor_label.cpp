// The label with shadow, hover colour and link.
#include "controls/Qor_label.h"

#include <QDesktopServices>
#include <QUrl>

TQor_label::TQor_label(QWidget* parent)
    : TQor_Custom_Label("r1.03/", parent),
      FLink(
          *this, [this] { FollowLinkedTo(); }, [this](bool enabled) { setEnabled(enabled); }) {
    TFont font = Font();
    font.Color = clBlack;
    SetFont(font);
    FFontShadow = font;
    FFontShadow.Color = clGray;
    FSavedColor = font.Color;
    SetTransparent(true);
}

void TQor_label::SetShadow(bool value) {
    StoreAndRepaint(*this, FShadow, value);
}
void TQor_label::SetShadowOffset(int value) {
    StoreAndRepaint(*this, FShadowOffset, value);
}
void TQor_label::SetFontShadow(const TFont& value) {
    StoreAndRepaint(*this, FFontShadow, value);
}

void TQor_label::Paint(TCanvas& canvas) {
    const TRect client{0, 0, width(), height()};
    TRect shadow{client.Left - FShadowOffset, client.Top - FShadowOffset,
                 client.Right - FShadowOffset, client.Bottom - FShadowOffset};
    canvas.Brush = {Color(), Transparent() ? bsClear : bsSolid};
    if (FShadow) {
        canvas.Font = FFontShadow;
        canvas.DrawText(CaptionText(), shadow,
                        AlignmentFormat(Alignment()) | tfExpandTabs | tfWordBreak | AccelFormat());
    }
    // An opaque label fills its background here, over the shadow.
    TQor_Custom_Label::Paint(canvas);
}

void TQor_label::resizeEvent(QResizeEvent* event) {
    TQor_Custom_Label::resizeEvent(event);
    FLink.TakeOffsets();
}

void TQor_label::MouseEntered() {
    // The colour to go back to is the one shown now, also when ColorMouse equals it.
    FSavedColor = FFont.Color;
    if (FFont.Color != FColorMouse) {
        FFont.Color = FColorMouse;
        update();
    }
    TQor_Custom_Label::MouseEntered();
}

void TQor_label::MouseLeft() {
    if (FFont.Color != FSavedColor) {
        FFont.Color = FSavedColor;
        update();
    }
    TQor_Custom_Label::MouseLeft();
}

void TQor_label::Click() {
    // A target that cannot be opened is ignored.
    if (!FGotoUrl.empty())
        QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(FGotoUrl)));
    TQor_Custom_Label::Click();
}
