// The owner-drawn list box.
#include "controls/Qor_listbox.h"

#include "common/DateTime.h"
#include "common/TextOrder.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

TQor_listbox::TQor_listbox(QWidget* parent) : TQor_Visual("r1.21/", parent) {
    FFontMouseOver = FFont;
    FFontSelected = FFont;
    FFontDisabled = FFont;
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // paintEvent fills every pixel of the viewport, so no background is drawn first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    // The bar counts lines: its value is TopIndex, and one arrow step moves one line.
    verticalScrollBar()->setSingleStep(1);
    QObject::connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
                     [this](int action) {
                         // Scrolling applied on behalf of the synchronized list is not passed
                         // back. sliderPosition already holds where the action leads, because the
                         // value has not yet changed when actionTriggered fires.
                         if (!FReceivingScroll)
                             PassScroll(action, verticalScrollBar()->sliderPosition());
                     });
    resize(121, 97);
}

int TQor_listbox::Add(const std::string& line) {
    // A sorted list inserts where SortedInsertIndex puts the line; otherwise the line goes last.
    // The index used is returned.
    const int index = FSorted ? static_cast<int>(SortedInsertIndex(FItems, line)) : Count();
    Insert(index, line);
    return index;
}

void TQor_listbox::Insert(int index, const std::string& line) {
    // Out-of-range positions are clamped: -5 inserts first, and Count() + 3 appends.
    index = std::clamp(index, 0, Count());
    FItems.insert(FItems.begin() + index, line);
    // A selection at or after the new line moves down with its line; no selection (-1) stays -1.
    if (FItemIndex >= index)
        ++FItemIndex;
    UpdateScrollRange();
    Repaint();
}

void TQor_listbox::Delete(int index) {
    if (index < 0 || index >= Count())
        return;
    FItems.erase(FItems.begin() + index);
    if (FItemIndex == index)
        FItemIndex = -1;
    else if (FItemIndex > index)
        --FItemIndex;
    UpdateScrollRange();
    Repaint();
}

void TQor_listbox::Clear() {
    SetItems({});
}

void TQor_listbox::SetItem(int index, const std::string& line) {
    if (index < 0 || index >= Count())
        return;
    FItems[static_cast<std::size_t>(index)] = line;
    Repaint();
}

void TQor_listbox::SetItems(std::vector<std::string> lines) {
    if (FSorted)
        SortNoCase(lines);
    FItems = std::move(lines);
    FItemIndex = -1;
    UpdateScrollRange();
    verticalScrollBar()->setValue(0);
    Repaint();
}

void TQor_listbox::SetItemIndex(int index) {
    if (index < -1 || index >= Count())
        index = -1;
    if (index == FItemIndex)
        return;
    FItemIndex = index;
    ScrollIntoView(index);
    Repaint();
}

void TQor_listbox::SetSorted(bool value) {
    if (value == FSorted)
        return;
    FSorted = value;
    // Switching on re-sorts through SetItems, which clears the selection and scrolls to the top;
    // switching off keeps the current order.
    if (value)
        SetItems(FItems);
}

void TQor_listbox::SetItemHeight(int value) {
    // Heights below 1 are ignored, which keeps the divisions by FItemHeight in ItemAtPos and
    // LinesPerPage away from zero.
    if (value < 1 || value == FItemHeight)
        return;
    FItemHeight = value;
    UpdateScrollRange();
    Repaint();
}

int TQor_listbox::TopIndex() const {
    return verticalScrollBar()->value();
}

void TQor_listbox::SetTopIndex(int index) {
    verticalScrollBar()->setValue(index);
}

int TQor_listbox::ItemAtPos(const QPoint& point) const {
    if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return -1;
    const int index = TopIndex() + point.y() / FItemHeight;
    return index < Count() ? index : -1;
}

TRect TQor_listbox::ItemRect(int index) const {
    const int top = (index - TopIndex()) * FItemHeight;
    return {0, top, viewport()->width(), top + FItemHeight};
}

void TQor_listbox::SetColor(TColor value) {
    StoreAndRepaint(*viewport(), FColor, value);
}

void TQor_listbox::SetBorderStyle(TBorderStyle value) {
    FBorderStyle = value;
    setFrameStyle(value == bsNone ? QFrame::NoFrame : QFrame::StyledPanel | QFrame::Sunken);
}

void TQor_listbox::SetLineColorSelected(TColor value) {
    StoreAndRepaint(*viewport(), FLineColorSelected, value);
}
void TQor_listbox::SetLineColoring(bool value) {
    StoreAndRepaint(*viewport(), FLineColoring, value);
}
void TQor_listbox::SetLineColorOdd(TColor value) {
    StoreAndRepaint(*viewport(), FLineColorOdd, value);
}
void TQor_listbox::SetLineColorEven(TColor value) {
    StoreAndRepaint(*viewport(), FLineColorEven, value);
}
void TQor_listbox::SetMouseIsOver(bool value) {
    StoreAndRepaint(*viewport(), FMouseIsOver, value);
}
void TQor_listbox::SetMouseOverColor(TColor value) {
    StoreAndRepaint(*viewport(), FMouseOverColor, value);
}
void TQor_listbox::SetFontMouseOver(const TFont& value) {
    StoreAndRepaint(*viewport(), FFontMouseOver, value);
}
void TQor_listbox::SetFontSelected(const TFont& value) {
    StoreAndRepaint(*viewport(), FFontSelected, value);
}
void TQor_listbox::SetFontDisabled(const TFont& value) {
    StoreAndRepaint(*viewport(), FFontDisabled, value);
}
void TQor_listbox::SetDisableString(const std::string& value) {
    StoreAndRepaint(*viewport(), FDisableString, value);
}
void TQor_listbox::SetProgressExists(bool value) {
    StoreAndRepaint(*viewport(), FProgressExists, value);
}
void TQor_listbox::SetProgressColor(TColor value) {
    StoreAndRepaint(*viewport(), FProgressColor, value);
}
void TQor_listbox::SetColumnSeparator(const std::string& value) {
    StoreAndRepaint(*viewport(), FColumnSeparator, value);
}
void TQor_listbox::SetColumnDefaultWidth(int value) {
    StoreAndRepaint(*viewport(), FColumnDefaultWidth, value);
}

void TQor_listbox::SetPicture(const QImage& value) {
    FPicture = value.convertToFormat(QImage::Format_RGB32);
    Repaint();
}

void TQor_listbox::SetColumns(int value) {
    // Ends early only for an unchanged positive count; 0 or a negative value empties the widths.
    if (value > 0 && value == Columns())
        return;
    // New columns start with the default width; the others keep theirs.
    FColumnWidths.resize(static_cast<std::size_t>(std::max(value, 0)), FColumnDefaultWidth);
    Repaint();
}

double TQor_listbox::ItemProgress(int index) const {
    if (index < 0 || index >= Count())
        return -1;
    const auto found = FProgress.find(index);
    return found == FProgress.end() ? -1 : found->second;
}

void TQor_listbox::SetItemProgress(int index, double percent) {
    FProgress[index] = percent;
    if (FProgressExists)
        Repaint();
}

void TQor_listbox::ClearItemProgress() {
    FProgress.clear();
    Repaint();
}

int TQor_listbox::LinesPerPage() const {
    // Only whole lines count, with at least one: a 90 pixel viewport with 16 pixel lines gives 5.
    return std::max(1, viewport()->height() / FItemHeight);
}

void TQor_listbox::UpdateScrollRange() {
    const int page = LinesPerPage();
    // The top stops where a full last page remains: 20 lines with a page of 5 give 0 to 15. Fewer
    // lines than a page give 0.
    verticalScrollBar()->setRange(0, std::max(0, Count() - page));
    verticalScrollBar()->setPageStep(page);
}

void TQor_listbox::ScrollIntoView(int index) {
    if (index < 0)
        return;
    const int page = LinesPerPage();
    if (index < TopIndex())
        SetTopIndex(index);
    else if (index >= TopIndex() + page)
        SetTopIndex(index - page + 1);
}

void TQor_listbox::resizeEvent(QResizeEvent* event) {
    TQor_Visual::resizeEvent(event);
    UpdateScrollRange();
}

void TQor_listbox::scrollContentsBy(int, int) {
    // The deltas are ignored: the whole viewport is drawn again from TopIndex instead of shifting
    // pixels.
    Repaint();
}

void TQor_listbox::paintEvent(QPaintEvent*) {
    QWidget& port = *viewport();
    if (FBitmap.size() != port.size())
        FBitmap = QImage(port.size(), QImage::Format_RGB32);
    int bottom = 0;
    // Stops at the first line whose top reaches the viewport's bottom, so the last line drawn may
    // be cut off.
    for (int i = TopIndex(); i < Count() && bottom < port.height(); ++i) {
        const TRect r = ItemRect(i);
        DrawItem(i, r, i == FItemIndex);
        bottom = r.Bottom;
    }
    // The list's colour below the last line.
    FCanvas.Brush = {FColor, bsSolid};
    FCanvas.FillRect({0, bottom, port.width(), port.height()});
    // The keyboard's focus: around the selected line, or the first one shown without a
    // selection (also where an empty list's first line would be).
    if (hasFocus()) {
        const bool selected = FItemIndex >= 0 && FItemIndex < Count();
        FCanvas.DrawFocusRect(ItemRect(selected ? FItemIndex : TopIndex()));
    }
    QPainter(&port).drawImage(0, 0, FBitmap);
}

void TQor_listbox::DrawItem(int index, const TRect& r, bool selected) {
    TCanvas& canvas = FCanvas;
    // A copy, because the disable prefix and the columns are cut off it while drawing.
    std::string text = FItems[static_cast<std::size_t>(index)];

    // The base look, hovered or not; the text height is measured in its font.
    TColor background = FMouseIsOver ? FMouseOverColor : FColor;
    canvas.Font = FMouseIsOver ? FFontMouseOver : FFont;
    const int h = canvas.TextHeight(Q(text));
    // Uses the widget's height, not the viewport's: height 97 with text 13 high gives 7.46,
    // rounded to 7.
    FVisibleLinesCount = h >= 1 ? static_cast<int>(RoundHalfEven(double(height()) / h)) : 0;

    if (selected) {
        background = FLineColorSelected;
        canvas.Font = FFontSelected;
    } else {
        // The hover face keeps the normal font's colour.
        canvas.Font.Color = FFont.Color;
        if (FLineColoring)
            background = index % 2 == 0 ? FLineColorEven : FLineColorOdd;
    }
    canvas.Brush = {background, bsSolid};
    canvas.FillRect(r);

    if (!FPicture.isNull()) {
        // Each line copies the picture rows at its own viewport rows, clipped to the picture's
        // size. The picture therefore stays fixed while the lines scroll over it.
        const TRect d{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, FPicture.width()),
                      std::min(r.Bottom, FPicture.height())};
        if (d.Left < d.Right && d.Top < d.Bottom)
            canvas.CopyRect(d, FPicture, {0, d.Top, FPicture.width(), d.Bottom});
    }
    canvas.Brush.Style = bsClear;

    // Only lines with a stored value get a bar, and -1 draws none.
    if (FProgressExists && FProgress.count(index)) {
        const double v = ItemProgress(index);
        if (v > -1) {
            // A percentage of the line's width: 120 pixels at 50 gives 60, which fills columns 0
            // to 58 and leaves the last row. The clamp keeps the rounded length inside int range.
            const double length = std::clamp((r.Right - r.Left) / 100.0 * v, -1e9, 1e9);
            canvas.Brush = {FProgressColor, bsSolid};
            canvas.FillRect({r.Left, r.Top, r.Left + static_cast<int>(RoundHalfEven(length)) - 1,
                             r.Bottom - 1});
        }
    }

    // A line that begins with DisableString is drawn in FontDisabled without that prefix: with
    // "#", the line "#Off" shows "Off". An empty DisableString turns this off.
    if (!FDisableString.empty() && text.compare(0, FDisableString.size(), FDisableString) == 0) {
        canvas.Font = FFontDisabled;
        text.erase(0, FDisableString.size());
    }

    canvas.Brush.Style = bsClear;
    int x = 0;
    // A part with a column width is clipped to that column and indented one pixel. A part beyond
    // the widths is unclipped and advances ColumnDefaultWidth. The rest after the last separator,
    // or a line with none, is drawn unclipped. With "|" and widths {50}, "a|b|c" puts a in 0..50,
    // b at 50, c at 50 plus the default.
    for (std::size_t column = 0;; ++column) {
        const std::size_t at =
            FColumnSeparator.empty() ? std::string::npos : text.find(FColumnSeparator);
        if (at == std::string::npos) {
            canvas.TextOut(r.Left + x, r.Top, Q(text));
            break;
        }
        const QString part = Q(text.substr(0, at));
        text.erase(0, at + FColumnSeparator.size());
        if (column < FColumnWidths.size()) {
            const int width = FColumnWidths[column];
            canvas.TextRect({r.Left + x, r.Top, r.Left + x + width, r.Bottom}, r.Left + x + 1,
                            r.Top, part);
            x += width;
        } else {
            canvas.TextOut(r.Left + x, r.Top, part);
            x += FColumnDefaultWidth;
        }
    }
}

void TQor_listbox::mousePressEvent(QMouseEvent* event) {
    QAbstractScrollArea::mousePressEvent(event);
    event->accept();
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const int index = ItemAtPos(at);
        FLinePressed = index >= 0;
        if (FLinePressed)
            SetItemIndex(index);
    }
    MouseDown(event->button(), event->modifiers(), at.x(), at.y());
    Repaint();
}

void TQor_listbox::mouseMoveEvent(QMouseEvent* event) {
    QAbstractScrollArea::mouseMoveEvent(event);
    event->accept();
    const QPoint at = event->position().toPoint();
    // Dragging with the left button held moves the selection along.
    if (FLinePressed && (event->buttons() & Qt::LeftButton)) {
        // The height is clamped to the viewport and x is set to 0, so dragging above or below the
        // list picks the first or last line shown.
        const int index = ItemAtPos(QPoint(0, std::clamp(at.y(), 0, viewport()->height() - 1)));
        if (index >= 0)
            SetItemIndex(index);
    }
    Raise(OnMouseMove, this, event->modifiers(), at.x(), at.y());
}

void TQor_listbox::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    event->accept();
    const QPoint at = event->position().toPoint();
    // A click comes only from a left-button release whose press landed on a line, wherever the
    // release happens.
    if (event->button() == Qt::LeftButton && FLinePressed) {
        FLinePressed = false;
        Click();
    }
    MouseUp(event->button(), event->modifiers(), at.x(), at.y());
}

void TQor_listbox::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    // OnKeyDown is raised before any navigation; a key of 0 or an empty list ends the handling
    // here, with the event accepted.
    Raise(OnKeyDown, this, key, event->modifiers());
    Repaint();
    if (key == 0 || Count() == 0) {
        event->accept();
        return;
    }
    const int page = LinesPerPage();
    int target = FItemIndex;
    switch (key) {
    case Qt::Key_Up:
        target = FItemIndex - 1;
        break;
    case Qt::Key_Down:
        target = FItemIndex + 1;
        break;
    case Qt::Key_PageUp:
        target = FItemIndex - page + 1;
        break;
    case Qt::Key_PageDown:
        target = FItemIndex + page - 1;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = Count() - 1;
        break;
    default: {
        // A typed character selects the next line that begins with it.
        const QString typed = event->text();
        // Anything but a single printable character without Control or Alt goes to the scroll
        // area's own handler.
        if (typed.size() != 1 || !typed.front().isPrint() ||
            (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        for (int step = 1; step <= Count(); ++step) {
            const int i = (std::max(FItemIndex, -1) + step) % Count();
            const QString line = Q(FItems[static_cast<std::size_t>(i)]);
            if (line.startsWith(typed, Qt::CaseInsensitive)) {
                target = i;
                break;
            }
        }
        break;
    }
    }
    // From no selection, Up clamps -2 to 0. Only a change selects and clicks, so the synchronized
    // list follows only real moves.
    target = std::clamp(target, 0, Count() - 1);
    if (target != FItemIndex) {
        SetItemIndex(target);
        Click();
    }
    event->accept();
}

void TQor_listbox::focusInEvent(QFocusEvent* event) {
    TQor_Visual::focusInEvent(event);
    Repaint();
}

void TQor_listbox::focusOutEvent(QFocusEvent* event) {
    TQor_Visual::focusOutEvent(event);
    Repaint();
}

void TQor_listbox::MouseEntered() {
    FMouseIsOver = true;
    TQor_Visual::MouseEntered();
    Repaint();
}

void TQor_listbox::MouseLeft() {
    FMouseIsOver = false;
    TQor_Visual::MouseLeft();
    Repaint();
}

void TQor_listbox::Click() {
    TQor_listbox* other = FSynchronizedList;
    if (other && !other->FPassing) {
        // The index goes over only if the other list has that line; -1 always goes over and clears
        // the other list's selection.
        if (FItemIndex < other->Count())
            other->SetItemIndex(FItemIndex);
        // FPassing stops the other list's Click from coming back here when two lists are
        // synchronized with each other; the other list's handlers run before this list's own.
        FPassing = true;
        other->Click();
        FPassing = false;
        other->Repaint();
    }
    TQor_Visual::Click();
}

void TQor_listbox::PassScroll(int action, int position) {
    TQor_listbox* other = FSynchronizedList;
    if (!other || other->FPassing)
        return;
    // Set while the other list takes the scroll, so when it passes the scroll on to this list,
    // PassScroll returns at once.
    FPassing = true;
    other->ReceiveScroll(action, position);
    FPassing = false;
}

void TQor_listbox::ReceiveScroll(int action, int position) {
    // Passed on before being applied here; FReceivingScroll then stops the actionTriggered that
    // triggerAction emits from passing the scroll a second time.
    PassScroll(action, position);
    FReceivingScroll = true;
    // A thumb drag copies the position. Other actions are repeated, so each list steps or pages by
    // its own page size and clamps to its own range.
    if (action == QAbstractSlider::SliderMove)
        verticalScrollBar()->setValue(position);
    else
        verticalScrollBar()->triggerAction(static_cast<QAbstractSlider::SliderAction>(action));
    FReceivingScroll = false;
}
