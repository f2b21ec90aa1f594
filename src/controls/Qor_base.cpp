// The visual bases of the in-house controls and the link that makes a control follow another.
#include "controls/Qor_base.h"

#include <QPainter>
#include <QPalette>

namespace {

// The system colours of engraved (disabled) text.
constexpr TColor kButtonHighlight = clSystemColor | 20;
constexpr TColor kButtonShadow = clSystemColor | 16;

} // namespace

unsigned AlignmentFormat(TAlignment alignment) {
    switch (alignment) {
    case taRightJustify:
        return tfRight;
    case taCenter:
        return tfCenter;
    default:
        return tfLeft;
    }
}

namespace {

void SetTextBoxColor(QWidget& box, QPalette::ColorRole role, TColor colour) {
    QPalette palette = box.palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, role, ToQColor(colour));
    box.setPalette(palette);
}

} // namespace

void ShowBackground(QWidget& box, TColor colour) {
    SetTextBoxColor(box, QPalette::Base, colour);
}

void ShowTextFont(QWidget& box, const TFont& font) {
    box.setFont(font.ToQFont());
    SetTextBoxColor(box, QPalette::Text, font.Color);
}

TQor_Custom_PaintBox::TQor_Custom_PaintBox(std::string_view revisionTag, QWidget* parent)
    : TQor_Visual(revisionTag, parent) {
    setMouseTracking(true);
}

TQor_Custom_Panel::TQor_Custom_Panel(std::string_view revisionTag, QWidget* parent)
    : TQor_Visual(revisionTag, parent) {
    setMouseTracking(true);
}

void TQor_Custom_Panel::SetColor(TColor value) {
    StoreAndRepaint(*this, FColor, value);
}

TQor_Custom_Edit::TQor_Custom_Edit(std::string_view revisionTag, QWidget* parent)
    : TQor_Visual(revisionTag, parent) {
    ShowTextFont(*this, FFont);
    ShowBackground(*this, FColor);
}

void TQor_Custom_Edit::SetColor(TColor value) {
    if (value == FColor)
        return;
    FColor = value;
    ShowBackground(*this, value);
}

TQor_Custom_Label::TQor_Custom_Label(std::string_view revisionTag, QWidget* parent)
    : TQor_Visual(revisionTag, parent) {
    setMouseTracking(true);
    resize(65, 17);
    AdjustBounds();
}

void TQor_Custom_Label::SetCaption(const std::string& value) {
    if (value == FCaption)
        return;
    FCaption = value;
    AdjustBounds();
    update();
}

void TQor_Custom_Label::SetAlignment(TAlignment value) {
    if (value == FAlignment)
        return;
    FAlignment = value;
    update();
}

void TQor_Custom_Label::SetAutoSize(bool value) {
    if (value == FAutoSize)
        return;
    FAutoSize = value;
    AdjustBounds();
}

void TQor_Custom_Label::SetWordWrap(bool value) {
    if (value == FWordWrap)
        return;
    FWordWrap = value;
    AdjustBounds();
    update();
}

void TQor_Custom_Label::SetTransparent(bool value) {
    if (value == FTransparent)
        return;
    FTransparent = value;
    update();
}

void TQor_Custom_Label::SetShowAccelChar(bool value) {
    if (value == FShowAccelChar)
        return;
    FShowAccelChar = value;
    AdjustBounds();
    update();
}

void TQor_Custom_Label::SetColor(TColor value) {
    if (value == FColor)
        return;
    FColor = value;
    update();
}

void TQor_Custom_Label::FontChanged() {
    AdjustBounds();
    update();
}

void TQor_Custom_Label::changeEvent(QEvent* event) {
    TQor_Visual::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void TQor_Custom_Label::paintEvent(QPaintEvent*) {
    if (FImage.size() != size())
        FImage = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    FImage.fill(Qt::transparent);
    Paint(FCanvas);
    QPainter(this).drawImage(0, 0, FImage);
}

void TQor_Custom_Label::Paint(TCanvas& canvas) {
    TRect rect{0, 0, width(), height()};
    if (!FTransparent) {
        canvas.Brush = {FColor, bsSolid};
        canvas.FillRect(rect);
    }
    canvas.Brush.Style = bsClear;
    DoDrawText(canvas, rect,
               tfExpandTabs | (FWordWrap ? tfWordBreak : 0u) | AlignmentFormat(FAlignment) |
                   AccelFormat());
}

void TQor_Custom_Label::DoDrawText(TCanvas& canvas, TRect& rect, unsigned format) {
    QString text = CaptionText();
    // An empty caption is measured as one blank, so an auto-sized label keeps a height.
    if ((format & tfCalcRect) && (text.isEmpty() || (FShowAccelChar && text == "&")))
        text += QLatin1Char(' ');
    canvas.Font = FFont;
    if (!isEnabled() && !(format & tfCalcRect)) {
        TRect raised{rect.Left + 1, rect.Top + 1, rect.Right + 1, rect.Bottom + 1};
        canvas.Font.Color = kButtonHighlight;
        canvas.DrawText(text, raised, format);
        canvas.Font.Color = kButtonShadow;
    }
    canvas.DrawText(text, rect, format);
}

void TQor_Custom_Label::AdjustBounds() {
    if (!FAutoSize)
        return;
    TRect rect{0, 0, width(), height()};
    DoDrawText(FCanvas, rect,
               tfExpandTabs | tfCalcRect | (FWordWrap ? tfWordBreak : 0u) | AccelFormat());
    int left = x();
    if (FAlignment == taRightJustify)
        left += width() - rect.Right;
    setGeometry(left, y(), rect.Right, rect.Bottom);
}

TControlLink::TControlLink(QWidget& follower, std::function<void()> follow,
                           std::function<void(bool)> enabledChanged)
    : FFollower(follower), FFollow(std::move(follow)), FEnabledChanged(std::move(enabledChanged)) {}

TControlLink::~TControlLink() {
    if (FControl)
        FControl->removeEventFilter(this);
}

void TControlLink::SetControl(QWidget* control) {
    if (control == FControl)
        return;
    if (FControl)
        FControl->removeEventFilter(this);
    FControl = control;
    if (!control)
        return;
    control->installEventFilter(this);
    TakeOffsets();
}

void TControlLink::TakeOffsets() {
    if (!FControl)
        return;
    FDx = FFollower.x() - FControl->x();
    FDy = FFollower.y() - FControl->y();
}

void TControlLink::Follow() {
    if (FControl)
        FFollower.setGeometry(FControl->x() + FDx, FControl->y() + FDy, FFollower.width(),
                              FFollower.height());
}

bool TControlLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FControl) {
        switch (event->type()) {
        case QEvent::EnabledChange:
            FEnabledChanged(FControl->isEnabled());
            break;
        case QEvent::Move:
        case QEvent::Resize:
            FFollow();
            break;
        default:
            break;
        }
    }
    return false;
}
