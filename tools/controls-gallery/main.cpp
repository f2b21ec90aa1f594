// controls-gallery: one window that shows every control of the in-house library in each of its
// looks, for a person to look at and for screenshots under a virtual display.
//
//   controls-gallery [--grab FILE]    # --grab saves the window's picture and quits
#include "controls/Qor_edit.h"
#include "controls/Qor_gradient.h"
#include "controls/Qor_grbutton.h"
#include "controls/Qor_label.h"
#include "controls/Qor_listbox.h"
#include "controls/Qor_memo.h"
#include "controls/Qor_progressbar.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// A small grey heading above a group of controls.
void Heading(QWidget& parent, int x, int y, const QString& text) {
    auto* label = new QLabel(text, &parent);
    label->setStyleSheet(QStringLiteral("color: #606060; font: bold 11px 'DejaVu Sans';"));
    label->move(x, y);
}

// A note below a control saying which look it shows.
void Note(QWidget& parent, const QWidget& under, const QString& text) {
    auto* label = new QLabel(text, &parent);
    label->setStyleSheet(QStringLiteral("color: #808080; font: 9px 'DejaVu Sans';"));
    label->move(under.x(), under.y() + under.height() + 1);
}

// The pointer enters the control, as the toolkit reports it.
void PointerOver(QWidget& control) {
    const QPointF inside(control.width() / 2.0, control.height() / 2.0);
    QEnterEvent enter(inside, inside, control.mapToGlobal(inside));
    QCoreApplication::sendEvent(&control, &enter);
}

// The left button goes down on the control.
void PressOn(QWidget& control) {
    const QPointF inside(control.width() / 2.0, control.height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, inside, control.mapToGlobal(inside), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&control, &press);
}

QImage ClockGlyph() {
    QImage glyph(16, 16, QImage::Format_RGB32);
    glyph.fill(QColor(255, 0, 255)); // the key colour: lets the gradient through
    QPainter painter(&glyph);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(QColor(255, 255, 160));
    painter.drawEllipse(1, 1, 13, 13);
    painter.drawLine(8, 8, 8, 4);
    painter.drawLine(8, 8, 11, 8);
    return glyph;
}

TQor_grbutton* Button(QWidget& parent, int x, int y, int w, int h, const std::string& caption) {
    auto* button = new TQor_grbutton(&parent);
    button->setGeometry(x, y, w, h);
    button->SetCaption(caption);
    button->SetColorBorder(clWhite);
    return button;
}

void Buttons(QWidget& window) {
    Heading(window, 8, 6, "TQor_grbutton");
    int x = 8;
    const int y = 24;
    auto next = [&](int w) {
        const int at = x;
        x += w + 8;
        return at;
    };
    auto* normal = Button(window, next(121), y, 121, 22, "Add New Host");
    Note(window, *normal, "normal");
    auto* hover = Button(window, next(121), y, 121, 22, "Modify Selected Host");
    PointerOver(*hover);
    Note(window, *hover, "pointer over");
    auto* pressed = Button(window, next(121), y, 121, 22, "Delete Selected");
    PointerOver(*pressed);
    PressOn(*pressed);
    pressed->update();
    Note(window, *pressed, "pressed");
    auto* black = Button(window, next(66), y, 66, 17, "Browse");
    black->SetColorBorder(clBlack);
    Note(window, *black, "black border");
    auto* disabled = Button(window, next(80), y, 80, 22, "Enabled off");
    disabled->SetEnabled(false);
    disabled->SetLedExists(true);
    disabled->SetLedChangeOnClick(true);
    Note(window, *disabled, "LED stays");
    auto* flip = Button(window, next(80), y, 80, 22, "Flipped");
    flip->SetGradinetFlip(true);
    flip->update();
    Note(window, *flip, "GradinetFlip");
    auto* none = Button(window, next(80), y, 80, 22, "No border");
    none->SetBorderWidth(0);
    Note(window, *none, "BorderWidth 0");
    auto* ok = Button(window, next(100), y, 100, 22, "ok");
    ok->SetBorderWidth(2);
    ok->SetColorBorder(clBlack);
    TFont red = ok->Font();
    red.Color = clRed;
    red.Style = fsBold;
    ok->SetFontMouseOver(red);
    PointerOver(*ok);
    Note(window, *ok, "width 2, hover font");
    auto* amp = Button(window, next(80), y, 80, 22, "Save & Go");
    Note(window, *amp, "ampersand");

    // LEDs: every style, on and off, right and left.
    x = 8;
    const int ly = 62;
    const tledstyle styles[] = {lssquare, lsellipse, lsbox, lscheck};
    const char* names[] = {"lssquare", "lsellipse", "lsbox", "lscheck"};
    for (int i = 0; i < 4; ++i) {
        for (bool on : {true, false}) {
            auto* led = Button(window, next(80), ly, 80, 22, on ? "On" : "Off");
            led->SetColorBorder(clBlack);
            led->SetLedExists(true);
            led->SetLedStyle(styles[i]);
            led->SetLedState(on);
            Note(window, *led, QString("%1 %2").arg(names[i], on ? "on" : "off"));
        }
    }
    auto* left = Button(window, next(80), ly, 80, 22, "Left LED");
    left->SetColorBorder(clBlack);
    left->SetLedExists(true);
    left->SetLedPosition(lpleft);
    left->SetLedState(true);
    Note(window, *left, "lpleft");
    auto* glyph = Button(window, next(40), ly, 40, 22, "");
    glyph->SetGlyph(ClockGlyph());
    glyph->SetShowCaption(false);
    Note(window, *glyph, "glyph");

    // Gradient styles and caption placement.
    x = 8;
    const int gy = 100;
    const TGradientStyle gradients[] = {gsHorizontal, gsVertical, gsEllipse};
    const char* gradientNames[] = {"gsHorizontal", "gsVertical", "gsEllipse"};
    for (int i = 0; i < 3; ++i) {
        auto* b = Button(window, next(110), gy, 110, 40, gradientNames[i]);
        b->SetColorBorder(clBlack);
        b->SetColor(clSilver);
        b->SetGradientEnd(clBlue);
        b->SetGradientStyle(gradients[i]);
        TFont white = b->Font();
        white.Color = clWhite;
        b->SetFont(white);
    }
    auto* topLeft = Button(window, next(110), gy, 110, 40, "top left");
    topLeft->SetColorBorder(clBlack);
    topLeft->SetAlignment(taLeftJustify);
    topLeft->SetVerticalAlignment(taAlignTop);
    auto* bottomRight = Button(window, next(110), gy, 110, 40, "bottom right");
    bottomRight->SetColorBorder(clBlack);
    bottomRight->SetAlignment(taRightJustify);
    bottomRight->SetVerticalAlignment(taAlignBottom);
    auto* wrap = Button(window, next(110), gy, 110, 40, "a caption broken into lines");
    wrap->SetColorBorder(clBlack);
    wrap->SetWordWrap(true);
}

void Panels(QWidget& window) {
    Heading(window, 8, 150, "TQor_gradient");
    const TGradientStyle styles[] = {gsHorizontal, gsVertical, gsEllipse};
    for (int i = 0; i < 3; ++i) {
        auto* panel = new TQor_gradient(&window);
        panel->setGeometry(8 + i * 129, 168, 121, 114);
        panel->SetColorStart(i == 0 ? clSilver : clYellow);
        panel->SetColorEnd(i == 0 ? clWhite : clRed);
        panel->SetGradientStyle(styles[i]);
    }
}

// Returns the edit that takes the focus.
TQor_edit* Edits(QWidget& window) {
    Heading(window, 400, 150, "TQor_edit");
    struct Row {
        const char* note;
        TEditMode mode;
        const char* text;
    };
    const Row rows[] = {{"mNumEdit: 12x34", mNumEdit, "12x34"},
                        {"mFloatEdit: 3", mFloatEdit, "3"},
                        {"mHexEdit 0..255: 1FF", mHexEdit, "1FF"},
                        {"mTextEdit", mTextEdit, "time.kelvor.example"}};
    int y = 168;
    for (const Row& row : rows) {
        auto* edit = new TQor_edit(&window);
        edit->setGeometry(400, y, 121, 21);
        edit->SetEditMode(row.mode);
        if (row.mode == mHexEdit) {
            edit->SetValueRange(true);
            edit->SetValueMax(255);
        }
        edit->SetText(row.text);
        edit->ValidateText();
        Note(window, *edit, row.note);
        y += 36;
    }
    y = 168;
    auto* focused = new TQor_edit(&window);
    focused->setGeometry(530, y, 121, 21);
    focused->SetText("focused");
    focused->setFocus();
    Note(window, *focused, "focus: ColorIn");
    auto* hovered = new TQor_edit(&window);
    hovered->setGeometry(530, y + 36, 121, 21);
    hovered->SetText("pointer over");
    PointerOver(*hovered);
    Note(window, *hovered, "pointer: ColorMouse");
    auto* password = new TQor_edit(&window);
    password->setGeometry(530, y + 72, 121, 21);
    password->SetPasswordChar('#');
    password->SetText("secret");
    Note(window, *password, "password char #");
    auto* disabled = new TQor_edit(&window);
    disabled->setGeometry(530, y + 108, 121, 21);
    disabled->SetText("disabled");
    disabled->setEnabled(false);
    Note(window, *disabled, "disabled");
    return focused;
}

void Labels(QWidget& window) {
    Heading(window, 670, 150, "TQor_label");
    auto* shadow = new TQor_label(&window);
    shadow->move(670, 170);
    shadow->SetCaption("Rev. 1.2.0 (build 16)");
    auto* hover = new TQor_label(&window);
    hover->move(670, 192);
    hover->SetCaption("pointer over: ColorMouse");
    PointerOver(*hover);
    auto* opaque = new TQor_label(&window);
    opaque->move(670, 214);
    opaque->SetTransparent(false);
    opaque->SetColor(clSilver);
    opaque->SetCaption("opaque: no shadow");
    auto* link = new TQor_label(&window);
    link->move(670, 236);
    link->SetCaption(std::string(kMakerWebAddress));
    link->SetGotoUrl(std::string(kMakerWebAddress));
    TFont underline = link->Font();
    underline.Style = fsUnderline;
    link->SetFont(underline);
    auto* disabled = new TQor_label(&window);
    disabled->move(670, 258);
    disabled->SetCaption("disabled");
    disabled->setEnabled(false);
    auto* wide = new TQor_label(&window);
    wide->SetAutoSize(false);
    wide->setGeometry(670, 276, 169, 13);
    wide->SetAlignment(taCenter);
    wide->SetCaption("centred, fixed size");
}

void Lists(QWidget& window) {
    Heading(window, 8, 322, "TQor_listbox");
    auto* servers = new TQor_listbox(&window);
    servers->setGeometry(8, 340, 292, 180);
    servers->SetBorderStyle(bsNone);
    servers->SetLineColorOdd(clSilver);
    servers->SetSorted(true);
    TFont grey = servers->FontDisabled();
    grey.Color = clGray;
    servers->SetFontDisabled(grey);
    for (const char* host : {"0.pool.ntp.org", "1.pool.ntp.org", "time.nist.gov", "ptbtime1.ptb.de",
                             "time.kelvor.example", "www.timeanddate.com", "<!--disabled.example",
                             "a||b||c (columns at 0, 92, 184)"})
        servers->Add(host);
    const auto& hosts = servers->Items();
    servers->SetItemIndex(
        static_cast<int>(std::find(hosts.begin(), hosts.end(), "time.nist.gov") - hosts.begin()));
    Note(window, *servers, "odd silver, even white, selected yellow, <!-- marker, columns");

    auto* columns = new TQor_listbox(&window);
    columns->setGeometry(310, 340, 240, 180);
    columns->SetColumns(2);
    columns->SetProgressExists(true);
    columns->SetFontDisabled(grey);
    QImage picture(60, 180, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(255, 255 - y / 2, 200 + x / 2));
    columns->SetPicture(picture);
    const char* lines[] = {"host||ntp||12 ms", "a clipped first column||x||y", "progress 40 %||||",
                           "progress 100 %",   "<!--disabled||line",           "plain line"};
    for (const char* line : lines)
        columns->Add(line);
    columns->SetItemProgress(2, 40);
    columns->SetItemProgress(3, 100);
    Note(window, *columns, "Columns 2 (clipped), progress, picture");
}

void ProgressBars(QWidget& window) {
    Heading(window, 560, 322, "TQor_progressbar");
    auto* steps = new TQor_progressbar(&window);
    steps->setGeometry(560, 340, 200, 22);
    steps->SetSteps(4);
    steps->SetPosition(30);
    steps->SetCaption("30 %, 4 steps");
    Note(window, *steps, "Steps 4 at 30: one quarter");
    auto* value = new TQor_progressbar(&window);
    value->setGeometry(560, 376, 200, 22);
    value->SetValueAsText(true);
    value->SetMin(50);
    value->SetMax(150);
    value->SetPosition(100);
    Note(window, *value, "ValueAsText, 50..150 at 100");
    auto* update = new TQor_progressbar(&window);
    update->setGeometry(560, 412, 200, 25);
    update->SetBorderWidth(2);
    update->SetPosition(50);
    update->SetCaption("testing");
    TFont bold = update->Font();
    bold.Height = -16;
    bold.Style = fsBold;
    update->SetFont(bold);
    Note(window, *update, "update window: border 2");
    auto* empty = new TQor_progressbar(&window);
    empty->setGeometry(560, 452, 200, 22);
    empty->SetMax(0);
    empty->SetCaption("Min = Max");
    empty->SetAlignment(taLeftJustify);
    Note(window, *empty, "Min = Max, left text");
    auto* vertical = new TQor_progressbar(&window);
    vertical->setGeometry(770, 340, 30, 134);
    vertical->SetVertical(true);
    vertical->SetPosition(25);
    Note(window, *vertical, "vertical 25");
}

void Memo(QWidget& window) {
    Heading(window, 8, 540, "TQor_memo");
    auto* memo = new TQor_memo(&window);
    memo->setGeometry(8, 558, 400, 120);
    memo->SetScrollBars(ssBoth);
    memo->SetWordWrap(false);
    memo->SetMaxLines(5);
    for (int i = 1; i <= 9; ++i)
        memo->AddLine("message line " + std::to_string(i) + " of 9 (MaxLines 5 keeps the newest)");
    memo->ScrollToEnd();
    Note(window, *memo, "MaxLines 5: lines 5 to 9 kept");
    auto* hover = new TQor_memo(&window);
    hover->setGeometry(420, 558, 240, 120);
    hover->SetMouseOverColor(RGBColor(255, 255, 183));
    TFont bold = hover->Font();
    bold.Style = fsBold;
    hover->SetFontMouseOver(bold);
    hover->SetText("pointer over:\nMouseOverColor\nand FontMouseOver");
    PointerOver(*hover);
    Note(window, *hover, "pointer over");
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AddDesignFaces();
    QString grabFile;
    for (int i = 1; i + 1 < argc; ++i)
        if (QString(argv[i]) == "--grab")
            grabFile = argv[i + 1];

    QWidget window;
    window.setWindowTitle("Kelvor controls gallery");
    window.setStyleSheet(QString());
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setGeometry(0, 0, 1000, 710);
    // Keep the real pointer away from the controls, so only the looks set here show.
    QCursor::setPos(1020, 760);

    Buttons(window);
    Panels(window);
    TQor_edit* focused = Edits(window);
    Labels(window);
    Lists(window);
    ProgressBars(window);
    Memo(window);
    window.show();
    window.activateWindow();

    // The picture is taken once the focus has arrived (or after two seconds without it).
    QTimer poll;
    QElapsedTimer waited;
    if (!grabFile.isEmpty()) {
        waited.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!focused->hasFocus() && waited.elapsed() < 2000)
                return;
            poll.stop();
            const bool saved = window.grab().save(grabFile);
            std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "saved" : "cannot save",
                         qPrintable(grabFile));
            QCoreApplication::exit(saved ? 0 : 1);
        });
        poll.start(10);
    }
    return QApplication::exec();
}
