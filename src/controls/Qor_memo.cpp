// The memo with hover look, scroll events and a line limit.
#include "controls/Qor_memo.h"

#include <QScrollBar>
#include <QTextBlock>

// FFontMouseOver and FSavedFont start as the current font, so hovering before a hover font is set
// changes nothing. Every text change, the limit's own deletions included, runs through Changed.
// OnVScroll and OnHScroll follow the scroll bars' actionTriggered, which fires before the action
// is carried out.
TQor_memo::TQor_memo(QWidget* parent) : TQor_Visual("r1.06/", parent) {
    FFontMouseOver = FFont;
    FSavedFont = FFont;
    ShowTextFont(*this, FFont);
    ShowBackground(*this, FColor);
    SetScrollBars(ssNone);
    resize(185, 89);
    QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
    QObject::connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
                     [this] { Raise(OnVScroll, this); });
    QObject::connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
                     [this] { Raise(OnHScroll, this); });
}

void TQor_memo::SetColor(TColor value) {
    // FColor holds the hover colour while the pointer is over the memo, which is why MouseEntered
    // keeps FSavedColor.
    FColor = value;
    ShowBackground(*this, value);
}

void TQor_memo::SetFontMouseOver(const TFont& value) {
    StoreAndRepaint(*viewport(), FFontMouseOver, value);
}

void TQor_memo::FontChanged() {
    ShowTextFont(*this, FFont);
}

void TQor_memo::SetMaxLines(int value) {
    if (value == FMaxLines || value == 1 || value == 2 || value < 0)
        return;
    FMaxLines = value;
    // Runs the limit at once on the current text and raises OnChange, even when nothing is cut.
    Changed();
}

void TQor_memo::SetScrollBars(TScrollStyle value) {
    FScrollBars = value;
    const bool vertical = value == ssVertical || value == ssBoth;
    const bool horizontal = value == ssHorizontal || value == ssBoth;
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TQor_memo::SetWordWrap(bool value) {
    FWordWrap = value;
    setLineWrapMode(value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

int TQor_memo::LineCount() const {
    const QTextDocument& doc = *document();
    int count = doc.blockCount();
    // A document always has at least one block, and a final line break leaves an empty last block:
    // "a\nb\n" has 3 blocks and counts 2 lines, and an empty memo counts 0.
    if (doc.lastBlock().text().isEmpty())
        --count;
    return count;
}

std::vector<std::string> TQor_memo::Lines() const {
    std::vector<std::string> lines;
    const int count = LineCount();
    QTextBlock block = document()->firstBlock();
    for (int i = 0; i < count; ++i, block = block.next())
        lines.push_back(block.text().toStdString());
    return lines;
}

void TQor_memo::AddLine(const std::string& line) {
    const QString text = QString::fromStdString(line);
    // An empty memo, or one whose text ends with a line break, takes the line and a break;
    // otherwise a break goes before it.
    const bool open = document()->isEmpty() || document()->lastBlock().text().isEmpty();
    // The widget's own cursor is moved, so insertPlainText writes at the end and leaves the caret
    // after the new text: "a\n" becomes "a\nb\n", while "a" becomes "a\nb".
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    insertPlainText(open ? text + QLatin1Char('\n') : QLatin1Char('\n') + text);
}

void TQor_memo::ScrollToEnd() {
    // Goes through the scroll bar's action rather than setting its value, so actionTriggered
    // fires.
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
}

void TQor_memo::Changed() {
    // The limit's own deletions change the text again; they are part of this change.
    if (FChanging)
        return;
    // removeSelectedText in ApplyLineLimit emits textChanged again and re-enters here. The flag
    // makes that inner call return, so OnChange is raised once.
    FChanging = true;
    ApplyLineLimit();
    FChanging = false;
    Raise(OnChange, this);
}

void TQor_memo::ApplyLineLimit() {
    const int count = LineCount();
    if (FMaxLines <= 0 || count <= FMaxLines)
        return;
    QTextDocument& doc = *document();
    // Block numbers count from 0, so the caret must be on the fourth block or below to keep the
    // newest lines.
    const bool keepNewest = textCursor().blockNumber() >= 3;
    QTextCursor cut(&doc);
    if (keepNewest) {
        // The oldest lines, each with its line break.
        cut.setPosition(doc.findBlockByNumber(count - FMaxLines).position(),
                        QTextCursor::KeepAnchor);
    } else {
        // The lines after the first MaxLines, up to the end.
        cut.setPosition(doc.findBlockByNumber(FMaxLines).position());
        // Removes blocks 5 onward. The break after block 4 stays and leaves an empty last block,
        // which LineCount does not count.
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cut.removeSelectedText();
    QTextCursor caret(&doc);
    caret.movePosition(keepNewest ? QTextCursor::End : QTextCursor::Start);
    setTextCursor(caret);
}

void TQor_memo::keyPressEvent(QKeyEvent* event) {
    TQor_Visual::keyPressEvent(event);
    viewport()->update();
}

void TQor_memo::MouseEntered() {
    // Only when the hover colour differs from the current colour are the colour and font saved and
    // swapped.
    if (FMouseOverColor != FColor) {
        FHover = true;
        FSavedColor = FColor;
        SetColor(FMouseOverColor);
        FSavedFont = FFont;
        SetFont(FFontMouseOver);
        viewport()->update();
    }
    TQor_Visual::MouseEntered();
}

void TQor_memo::MouseLeft() {
    if (FMouseOverColor != FSavedColor && FHover) {
        SetFont(FSavedFont);
        SetColor(FSavedColor);
        viewport()->update();
    }
    TQor_Visual::MouseLeft();
}
