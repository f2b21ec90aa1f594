// The edit control: input modes, clean-up of the text, colours and fonts by focus and pointer.
#include "controls/Qor_edit.h"

#include "common/DateTime.h"
#include "common/Text.h"
#include "common/TextRules.h"
#include "controls/DecimalText.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QProxyStyle>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr QChar kNull(0);
constexpr char16_t kBackspace = 8;
constexpr char16_t kEnter = 13;

// Shows a chosen character for every character of a password.
class PasswordCharStyle final : public QProxyStyle {
public:
    PasswordCharStyle(QChar shown, QWidget* owner)
        : QProxyStyle(QApplication::style()->name()), FShown(shown) {
        setParent(owner);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return FShown.unicode();
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QChar FShown;
};

QChar UserSeparator() {
    const QString separator = QString::fromStdString(DecimalSeparator());
    return separator.isEmpty() ? QChar('.') : separator.front();
}

bool IsDigit(QChar c) {
    return c >= QChar('0') && c <= QChar('9');
}

bool IsHexDigit(QChar c) {
    return IsDigit(c) || (c >= QChar('A') && c <= QChar('F')) ||
           (c >= QChar('a') && c <= QChar('f'));
}

// Backspace, Enter, the signs and the digits: what a whole number may hold.
bool InNumberSet(QChar c) {
    return c == QChar(kBackspace) || c == QChar(kEnter) || c == QChar('+') || c == QChar('-') ||
           IsDigit(c);
}

// The text before its first null character: what is read as a number and written back.
QString UpToNull(const QString& text) {
    const qsizetype end = text.indexOf(kNull);
    return end < 0 ? text : text.left(end);
}

// The number a text holds in the three number modes, read up to its first null character.
std::optional<std::int64_t> ReadWhole(const QString& text) {
    return ParseWholeNumber64(UpToNull(text).toStdString());
}

std::optional<double> ReadDecimal(const QString& text, QChar separator) {
    return ParsePlainDecimal(UpToNull(text).toStdString(), QString(separator).toStdString());
}

std::optional<std::uint64_t> ReadHex(const QString& text) {
    return ParseHexNumber(UpToNull(text).toStdString());
}

// The value rounded (ties to even), held within the 64-bit range.
std::int64_t RoundToWhole(double value) {
    constexpr double kLimit = 9.2e18;
    return RoundHalfEven(std::clamp(value, -kLimit, kLimit));
}

} // namespace

TQor_edit::TQor_edit(QWidget* parent) : TQor_Custom_Edit("r1.11/", parent) {
    FFontEditing = FFont;
    FFontMouseOver = FFont;
    resize(80, 22);
    QObject::connect(this, &QLineEdit::textChanged, this, [this] { Raise(OnChange, this); });
}

void TQor_edit::SetEditMode(TEditMode value) {
    if (value == FEditMode)
        return;
    FEditMode = value;
    ValidateText();
    update();
}

void TQor_edit::SetDecimals(int value) {
    if (value == FDecimals)
        return;
    FDecimals = value;
    ValidateText();
    update();
}

void TQor_edit::SetValueMin(double value) {
    if (value == FValueMin || value >= FValueMax)
        return;
    FValueMin = value;
    ValidateText();
    update();
}

void TQor_edit::SetValueMax(double value) {
    if (value == FValueMax || value <= FValueMin)
        return;
    FValueMax = value;
    ValidateText();
    update();
}

void TQor_edit::SetColorIn(TColor value) {
    StoreAndRepaint(*this, FColorIn, value);
}
void TQor_edit::SetColorOut(TColor value) {
    StoreAndRepaint(*this, FColorOut, value);
}
void TQor_edit::SetColorMouse(TColor value) {
    StoreAndRepaint(*this, FColorMouse, value);
}

void TQor_edit::SetFontEditing(const TFont& value) {
    FFontEditing = value;
    if (FEntered)
        update();
}

void TQor_edit::SetFontMouseOver(const TFont& value) {
    FFontMouseOver = value;
    if (FOver)
        update();
}

void TQor_edit::SetAlignment(TAlignment value) {
    if (value == FAlignment)
        return;
    FAlignment = value;
    const Qt::Alignment horizontal = value == taRightJustify ? Qt::AlignRight
                                     : value == taCenter     ? Qt::AlignHCenter
                                                             : Qt::AlignLeft;
    setAlignment(horizontal | Qt::AlignVCenter);
}

void TQor_edit::SetPasswordChar(QChar value) {
    if (value == FPasswordChar)
        return;
    FPasswordChar = value;
    delete FPasswordStyle;
    FPasswordStyle = nullptr;
    if (value.isNull()) {
        setStyle(nullptr);
        setEchoMode(QLineEdit::Normal);
        return;
    }
    FPasswordStyle = new PasswordCharStyle(value, this);
    setStyle(FPasswordStyle);
    setEchoMode(QLineEdit::Password);
}

QChar TQor_edit::FilterKey(QChar key) const {
    switch (FEditMode) {
    case mNumEdit:
        return InNumberSet(key) ? key : kNull;
    case mFloatEdit:
        return InNumberSet(key) || key == UserSeparator() ? key : kNull;
    case mHexEdit:
        return key == QChar(kBackspace) || key == QChar(kEnter) || IsHexDigit(key) ? key : kNull;
    default:
        return key;
    }
}

void TQor_edit::ValidateText() {
    if (FEditMode != mNumEdit && FEditMode != mFloatEdit && FEditMode != mHexEdit)
        return;
    const QChar separator = UserSeparator();
    // Characters outside the mode's set become null characters; the text is read and written
    // back up to the first of them, but its emptiness and separators count over all of it.
    QString t = text();
    for (QChar& c : t) {
        const bool kept = FEditMode == mNumEdit     ? InNumberSet(c)
                          : FEditMode == mFloatEdit ? InNumberSet(c) || c == separator
                                                    : IsHexDigit(c);
        if (!kept)
            c = kNull;
    }
    if (t.isEmpty())
        t = QStringLiteral("0");

    if (FEditMode == mNumEdit && FValueRange) {
        const std::optional<std::int64_t> n = ReadWhole(t);
        if (!n)
            t = QStringLiteral("0");
        else if (static_cast<double>(*n) > FValueMax)
            t = QString::number(RoundToWhole(FValueMax));
        else if (static_cast<double>(*n) < FValueMin)
            t = QString::number(RoundToWhole(FValueMin));
    }

    if (FEditMode == mFloatEdit) {
        if (t == QString(separator))
            t = QStringLiteral("0") + separator;
        if (t.count(separator) > 1)
            t = QStringLiteral("0");
        if (FValueRange) {
            const std::optional<double> v = ReadDecimal(t, separator);
            if (!v)
                t = QStringLiteral("0");
            else if (*v > FValueMax)
                t = QString::fromStdString(FloatToText(FValueMax));
            else if (*v < FValueMin)
                t = QString::fromStdString(FloatToText(FValueMin));
        }
        if (FDecimals > 0) {
            t = QString::fromStdString(
                FormatFixed(ReadDecimal(t, separator).value_or(0), FDecimals));
        }
    }

    if (FEditMode == mHexEdit && FValueRange) {
        // The bound in upper-case hexadecimal, zero-padded to at least bound / 16 digits
        // (rounded half up), but never beyond what the edit holds.
        const auto hexText = [this](double bound) {
            const std::int64_t n = RoundToWhole(bound);
            const double sixteenth = bound / 16;
            const double whole = std::trunc(sixteenth);
            const double digits =
                std::min<double>(whole + (sixteenth - whole >= 0.5 ? 1 : 0), maxLength());
            QString hex = QString::number(static_cast<std::uint64_t>(n), 16).toUpper();
            if (hex.size() < digits)
                hex.prepend(QString(static_cast<qsizetype>(digits) - hex.size(), QChar('0')));
            return hex;
        };
        const std::optional<std::uint64_t> n = ReadHex(t);
        if (!n)
            t = QStringLiteral("0");
        else if (static_cast<double>(*n) > FValueMax)
            t = hexText(FValueMax);
        else if (static_cast<double>(*n) < FValueMin)
            t = hexText(FValueMin);
    }

    // Text that is already clean keeps its caret and its undo steps.
    const QString cleaned = UpToNull(t);
    if (cleaned != text())
        setText(cleaned);
}

void TQor_edit::keyPressEvent(QKeyEvent* event) {
    // Only typed characters pass the filter; keys without one (arrows, Delete, shortcuts such
    // as copy and paste) go to the edit as they are.
    QChar key;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        key = QChar(kEnter);
    else if (event->key() == Qt::Key_Backspace)
        key = QChar(kBackspace);
    else if (!(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
             event->text().size() == 1 && event->text().front().isPrint())
        key = event->text().front();
    if (key.isNull()) {
        // Text of more than one unit (a character beyond the 16-bit range) is free text only.
        if (FEditMode != mTextEdit && event->text().size() > 1 &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
            event->accept();
            return;
        }
        TQor_Custom_Edit::keyPressEvent(event);
        return;
    }

    const QChar typed = key;
    key = FilterKey(key);
    if (key == QChar(kEnter))
        ValidateText();
    Raise(OnKeyPress, this, key);
    if (key.isNull()) {
        event->accept();
        return;
    }
    if (key == typed) {
        TQor_Custom_Edit::keyPressEvent(event);
        return;
    }
    // The handler put another character in place of the typed one.
    const int code = key == QChar(kEnter)       ? int(Qt::Key_Return)
                     : key == QChar(kBackspace) ? int(Qt::Key_Backspace)
                                                : 0;
    QKeyEvent replaced(QEvent::KeyPress, code, event->modifiers(), code ? QString() : QString(key));
    TQor_Custom_Edit::keyPressEvent(&replaced);
    event->setAccepted(replaced.isAccepted());
}

void TQor_edit::inputMethodEvent(QInputMethodEvent* event) {
    if (FEditMode == mTextEdit) {
        TQor_Custom_Edit::inputMethodEvent(event);
        return;
    }
    // Composed characters pass the same filter as typed ones.
    QString kept;
    for (QChar c : event->commitString())
        if (!FilterKey(c).isNull())
            kept += c;
    QInputMethodEvent filtered(QString(), {});
    filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
    TQor_Custom_Edit::inputMethodEvent(&filtered);
}

void TQor_edit::ShowLook(TColor colour, const TFont& font) {
    SetColor(colour);
    FShown = &font;
    ShowTextFont(*this, font);
    update();
}

void TQor_edit::FontChanged() {
    if (FShown == &FFont)
        ShowTextFont(*this, FFont);
}

void TQor_edit::focusInEvent(QFocusEvent* event) {
    // A context menu borrows the focus and gives it back; the look stays.
    if (event->reason() != Qt::PopupFocusReason && !FEntered) {
        FEntered = true;
        ShowLook(FColorIn, FFontEditing);
    }
    TQor_Custom_Edit::focusInEvent(event);
    if (event->reason() != Qt::PopupFocusReason)
        Raise(OnEnter, this);
}

void TQor_edit::focusOutEvent(QFocusEvent* event) {
    if (event->reason() != Qt::PopupFocusReason && FEntered) {
        FEntered = false;
        ValidateText();
        ShowLook(FColorOut, FFont);
    }
    TQor_Custom_Edit::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason)
        Raise(OnExit, this);
}

void TQor_edit::MouseEntered() {
    FOver = true;
    if (FEntered)
        ShowLook(FColorIn, FFont);
    else
        ShowLook(FColorMouse, FFontMouseOver);
    TQor_Custom_Edit::MouseEntered();
}

void TQor_edit::MouseLeft() {
    FOver = false;
    if (FEntered)
        ShowLook(FColorIn, FFontEditing);
    else
        ShowLook(FColorOut, FFont);
    TQor_Custom_Edit::MouseLeft();
}
