// The "Internet Update" window.
#include "update/u_update.h"

#include "common/Error.h"
#include "config/Settings.h"
#include "controls/MessageBoxes.h"
#include "platform/ProgramFolder.h"
#include "update/InternetUpdateIni.h"

#include <QCoroSignal>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>

#include <cstdio>

namespace {

// The client area as designed, and the button's distance from its right and bottom edges.
constexpr int kClientWidth = 479;
constexpr int kClientHeight = 181;
constexpr int kBarHeight = 25;
constexpr int kButtonRight = 12;
constexpr int kButtonBottom = 11;
// The smallest size a saved size may give: half the designed width, and the bar, a few lines
// of the list and "Close" one above the other.
constexpr int kMinWidth = 240;
constexpr int kMinHeight = 100;

TFont Tahoma(int height, TColor colour = clWindowText, unsigned style = 0) {
    TFont font;
    font.Name = "Tahoma";
    font.Height = height;
    font.Color = colour;
    font.Style = style;
    return font;
}

} // namespace

TF_Update::TF_Update(const Clock& clock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      Qor_progressbar1(new TQor_progressbar(this)), Qor_memo1(new TQor_memo(this)),
      Qor_grbutton1(new TQor_grbutton(this)), FClock(clock), FCheck(*this),
      FSettingsFolder(ProgramFolder()) {
    setWindowTitle("Internet Update");
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    setFont(Tahoma(-11).ToQFont());
    resize(kClientWidth, kClientHeight);

    TQor_progressbar& bar = *Qor_progressbar1;
    bar.SetFont(Tahoma(-16, clWhite, fsBold));
    bar.SetMax(100);
    bar.SetPosition(50);
    bar.SetColorBack(clBlack);
    bar.SetColorStart(clLime);
    bar.SetColorEnd(clRed);
    bar.SetValueAsText(false);
    bar.SetAddToText("%");
    bar.SetVertical(false);
    bar.SetBorderWidth(2);
    bar.SetColorBorder(clGray);
    bar.SetAlignment(taCenter);
    bar.SetCaption("testing");
    bar.SetSteps(0);

    TQor_memo& memo = *Qor_memo1;
    memo.SetFont(Tahoma(-11));
    memo.SetScrollBars(ssBoth);
    memo.SetWordWrap(false);
    memo.SetMouseOverColor(clWindow);
    memo.SetMaxLines(0);
    memo.setReadOnly(true);

    TQor_grbutton& close = *Qor_grbutton1;
    close.SetCaption("Close");
    close.SetFont(Tahoma(-13));
    close.OnClick = [this](TObject*) { this->close(); };
    close.raise(); // over the lower right corner of the message list

    FCheck.ProgramFolder = FSettingsFolder;
    try {
        const UpdateServerAddress server = UpdateServerFromEnvironment();
        FCheck.Server.Host = server.host;
        FCheck.Server.Port = server.port;
    } catch (const KelvorError& e) {
        FCheck.ServerProblem = e.what(); // each check shows it in the error box
    }
    const Settings settings = LoadSettings(FSettingsFolder);
    FCheck.UpdateKey = settings.UpdateKey;
    FCheck.MaxInstallerSize = MaxInstallerBytes(settings.MaxInstallerMB);

    // The saved place and size, made to fit the screen; without a saved place the window opens
    // centred over its parent. The border is fixed: only the file changes the size.
    const WindowBounds now{x(), y(), height(), width()};
    WindowBounds saved =
        ReadWindowBounds(FSettingsFolder + "/" + std::string(kInternetUpdateIniName), now);
    QScreen* screen = QGuiApplication::screenAt(QPoint(saved.Left, saved.Top));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        saved = FitWindowBounds(saved, {area.x(), area.y(), area.height(), area.width()}, kMinWidth,
                                kMinHeight);
    }
    if (saved.Left != now.Left || saved.Top != now.Top)
        move(saved.Left, saved.Top);
    else
        CentreOnShow(*this);
    setFixedSize(saved.Width, saved.Height);
    LayOut(); // a hidden window gets its resize event only when it is shown
}

TF_Update::~TF_Update() {
    try {
        WriteWindowBounds(FSettingsFolder + "/" + std::string(kInternetUpdateIniName),
                          {x(), y(), height(), width()});
    } catch (const std::exception& e) {
        // A folder that refuses the file keeps the old place; the program ends all the same.
        std::fprintf(stderr, "kelvor: the update window's place was not saved: %s\n", e.what());
    }
}

void TF_Update::ClearMessages() {
    Qor_memo1->SetText("");
}

void TF_Update::AddMessage(const std::string& text) {
    Qor_memo1->AddLine(MessageLine(FClock, text));
    Qor_memo1->ScrollToEnd();
}

void TF_Update::SetBarCaption(const std::string& caption) {
    Qor_progressbar1->SetCaption(caption);
}

void TF_Update::SetBarPosition(double position) {
    Qor_progressbar1->SetPosition(position);
}

void TF_Update::SetBarMax(double max) {
    Qor_progressbar1->SetMax(max);
}

QCoro::Task<std::optional<std::string>> TF_Update::ChooseSavePath(std::string proposedPath) {
    const QFileInfo proposed(QString::fromStdString(proposedPath));
    // Deleted once its answer is read: the awaited signal reaches us through the event loop,
    // and a dialog deleted on closing would be gone by then.
    QPointer<QFileDialog> dialog = new TSaveDialog(this);
    SaveDialog1 = dialog;
    dialog->setHistory({});
    dialog->setDirectory(proposed.absolutePath());
    dialog->selectFile(proposed.fileName());
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files.constFirst().toStdString();
}

QCoro::Task<bool> TF_Update::Confirm(std::string question) {
    QPointer<QMessageBox> box =
        NewMessageBox(QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No, this);
    MessageBox1 = box;
    box->open();
    co_await qCoro(box.data(), &QDialog::finished);
    const bool yes = box->standardButton(box->clickedButton()) == QMessageBox::Yes;
    box->deleteLater();
    co_return yes;
}

void TF_Update::ShowError(const std::string& message) {
    // The server's words are shown as they stand, never as markup.
    QMessageBox* box = NewMessageBox(QMessageBox::Critical, message, QMessageBox::Ok, this);
    MessageBox1 = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool TF_Update::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QDialog::event(event);
}

void TF_Update::showEvent(QShowEvent* event) {
    // Shown by the program ("Check for Update"), not given back by the window system after a
    // minimise: the next activation checks.
    if (!event->spontaneous())
        FCheckOnActivation = true;
    QDialog::showEvent(event);
}

void TF_Update::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOut();
}

void TF_Update::LayOut() {
    const int w = width(), h = height();
    Qor_progressbar1->setGeometry(0, 0, w, kBarHeight);
    Qor_memo1->setGeometry(0, kBarHeight, w, h - kBarHeight);
    Qor_grbutton1->setGeometry(w - kButtonRight - 76, h - kButtonBottom - 27, 76, 27);
}

void TF_Update::FormActivate() {
    // Only the activation that follows the showing checks: the window becomes active again
    // whenever one of the check's own dialogs closes, or the user comes back from another
    // program, and none of that may start the next check.
    if (!FCheckOnActivation)
        return;
    FCheckOnActivation = false;
    if (!FCheck.Busy())
        FCheck.CheckForUpdate(); // runs on by itself; its errors go to the error box
}
