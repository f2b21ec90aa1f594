// The configuration window.
#include "ui/Unit2.h"

#include "config/PasswordDigest.h"
#include "config/Settings.h"
#include "controls/FormLook.h"
#include "controls/Qor_graphics.h"
#include "log/LogLine.h"
#include "sync/ZoneArithmetic.h"
#include "ui/Artwork.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QResizeEvent>

#include <utility>

namespace {

// Each control's anchors are these bits or-ed together, and resizeEvent reads them in opposite
// pairs: with both bits of a pair the control stretches by the window's growth, with only the
// right or bottom bit it moves by that growth, and with only the left or top bit it keeps its
// designed position on that axis.
enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
constexpr unsigned akAll = akLeft | akTop | akRight | akBottom;

// The folder part of a path, without its last separator; empty for a bare name.
std::string FolderOf(const std::string& path) {
    // For "/var/log/k.txt" the last slash is at 8, so the result is "/var/log". For "/k.txt" the
    // slash is at 0, and the root "/" is kept by taking one character. For "k.txt" there is no
    // slash and the result is empty.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// The look every button of the window shares: a one-pixel border, the button face turning
// silver under the pointer and grey while pressed, a vertical gradient to white.
void StyleButton(TQor_grbutton& button, const std::string& caption, TColor border) {
    // Only the border colour differs from button to button; the table in BuildControls gives black
    // to the two small buttons beside the password and the log file, and white to the rest.
    button.SetCaption(caption);
    button.SetColor(clBtnFace);
    button.SetColorOver(clSilver);
    button.SetColorDown(clGray);
    button.SetGradientStyle(gsVertical);
    button.SetGradientEnd(clWhite);
    button.SetBorderWidth(1);
    button.SetColorBorder(border);
}

} // namespace

// BuildControls must run before FormCreate, because FormCreate writes the loaded settings into the
// controls it builds and then starts both timers. The resume and network handlers are hooked up
// last, once the controls hold the loaded settings.
TFKelvorSetup::TFKelvorSetup(const ProgramContext& context, Clock& clock, const Zone& zone,
                             UserDialogs& dialogs, std::unique_ptr<NotifyArea> notifyArea)
    : FContext(context), FClock(clock), FZone(zone), FDialogs(dialogs), Qor_logfile1(clock),
      Qor_trayicon1(*this, std::move(notifyArea)),
      FEngine(*this, clock, zone, {.interactive = true}), FTimeService(*this, clock, zone) {
    BuildControls();
    FormCreate();
    FSystemEvents.OnResumed = [this] { SyncNow("Resumed from suspend: syncing now."); };
    FSystemEvents.OnNetworkConnected = [this] { SyncNow("Network connected: syncing now."); };
}

TFKelvorSetup::~TFKelvorSetup() {
    // The timers stop first, so that no timeout reaches the engine or the service while members
    // are being torn down.
    Timer1.stop();
    Timer2.stop();
    FTimeService.FormDestroy();
}

// The design rectangle is kept beside the control. resizeEvent always works from it rather than
// from the current geometry, so repeated resizes never build on each other.
void TFKelvorSetup::Place(QWidget& control, QRect design, unsigned anchors) {
    control.setGeometry(design);
    FAnchored.push_back({&control, design, anchors});
}

void TFKelvorSetup::BuildControls() {
    setWindowTitle(QStringLiteral("Kelvor Configuration"));
    setFont(TFont{}.ToQFont());
    SetBackground(*this, clWhite);
    // The window starts at the designed client size, because resizeEvent measures every offset
    // against kClientWidth and kClientHeight.
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kMinClientWidth, kMinClientHeight);
    move(0, 0);

    Image1.setPixmap(QPixmap::fromImage(BannerImage()));
    Image1.setScaledContents(true);
    Place(Image1, {8, 4, 249, 46}, akLeft | akTop);

    // The source names fit their text and keep their right edge, whatever the font's width.
    const std::pair<QLabel*, QRect> sources[] = {
        {&Label4, {401, 8, 25, 13}}, {&Label5, {380, 22, 47, 13}}, {&Label6, {408, 37, 19, 13}}};
    for (const auto& [label, design] : sources) {
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        SetTextColour(*label, clGray);
        // adjustSize makes the label as wide as its text in the current font before its left edge
        // is worked out.
        label->adjustSize();
        QRect fitted = design;
        // QRect::right() is left + width - 1. For Label4 {401, 8, 25, 13} the right edge is 425;
        // if the text needs 30 pixels, the left becomes 425 + 1 - 30 = 396, so the right edge
        // stays at 425.
        fitted.setLeft(design.right() + 1 - label->width());
        Place(*label, fitted, akTop | akRight);
    }

    Label3.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetBackground(Label3, clSilver);
    Place(Label3, {8, 56, 419, 13}, akLeft | akTop | akRight);

    SetTextColour(Label1, clGray);
    Label1.adjustSize();
    // The heading keeps the size that adjustSize gave it, placed at the designed corner.
    Place(Label1, {8, 75, Label1.width(), Label1.height()}, akLeft | akTop);

    Qor_listbox1.SetItemHeight(16);
    Qor_listbox1.SetBorderStyle(bsNone);
    Qor_listbox1.SetLineColoring(true);
    Qor_listbox1.SetLineColorOdd(clSilver);
    Qor_listbox1.SetLineColorEven(clWhite);
    Qor_listbox1.SetLineColorSelected(clYellow);
    Qor_listbox1.setContextMenuPolicy(Qt::CustomContextMenu);
    // The list follows all four edges, so it takes up all of the window's growth in both
    // directions.
    Place(Qor_listbox1, {8, 88, 292, 244}, akAll);
    Place(Qor_edit1, {306, 88, 121, 21}, akTop | akRight);

    // The buttons: caption, place, the window edges they follow, border colour, handler.
    using ClickHandler = void (TFKelvorSetup::*)();
    // clang-format off
    const struct {
        TQor_grbutton& button;
        const char* caption;
        QRect place;
        unsigned anchors;
        TColor border;
        ClickHandler click;
    } buttons[] = {
        {Qor_grbutton1, "Add New Host", {306, 112, 121, 22}, akTop | akRight, clWhite,
         &TFKelvorSetup::Qor_grbutton1Click},
        {Qor_grbutton2, "Modify Selected Host", {306, 136, 121, 22}, akTop | akRight, clWhite,
         &TFKelvorSetup::Qor_grbutton2Click},
        {Qor_grbutton3, "Delete Selected", {306, 160, 121, 22}, akTop | akRight, clWhite,
         &TFKelvorSetup::Qor_grbutton3Click},
        {Qor_grbutton12, "Sync to Selected", {306, 184, 121, 22}, akTop | akRight, clWhite,
         &TFKelvorSetup::Qor_grbutton12Click},
        {Qor_grbutton8, "Export List", {306, 288, 121, 22}, akRight | akBottom, clWhite,
         &TFKelvorSetup::Qor_grbutton8Click},
        {Qor_grbutton9, "Import List", {306, 312, 121, 22}, akRight | akBottom, clWhite,
         &TFKelvorSetup::Qor_grbutton9Click},
        {Qor_grbutton11, "Change", {361, 401, 66, 17}, akRight | akBottom, clBlack,
         &TFKelvorSetup::Qor_grbutton11Click},
        {Qor_grbutton6, "Browse", {361, 421, 66, 17}, akRight | akBottom, clBlack,
         &TFKelvorSetup::Qor_grbutton6Click},
        {Qor_grbutton4, "Apply Settings", {8, 467, 97, 22}, akLeft | akBottom, clWhite,
         &TFKelvorSetup::Qor_grbutton4Click},
        {Qor_grbutton10, "About..", {160, 467, 75, 22}, akRight | akBottom, clWhite,
         &TFKelvorSetup::Qor_grbutton10Click},
        {Qor_grbutton7, "Check for Update", {241, 467, 114, 22}, akRight | akBottom, clWhite,
         &TFKelvorSetup::Qor_grbutton7Click},
        {Qor_grbutton5, "Cancel", {361, 467, 66, 22}, akRight | akBottom, clWhite,
         &TFKelvorSetup::Qor_grbutton5Click},
    };
    // clang-format on
    for (const auto& b : buttons) {
        // Each row of the table is styled, placed and wired here. Handler wraps the member
        // function so that the click's argument is ignored and any error it raises goes through
        // Guarded.
        StyleButton(b.button, b.caption, b.border);
        Place(b.button, b.place, b.anchors);
        b.button.OnClick = Handler<TObject*>(b.click);
    }

    Qor_gradient1.SetColorStart(clSilver);
    Qor_gradient1.SetColorEnd(clWhite);
    Qor_gradient1.SetGradientStyle(gsHorizontal);
    // The gradient panel sits behind the lower right-hand controls and follows the right and
    // bottom edges like them.
    Qor_gradient1.SetNumberofColors(255);
    Place(Qor_gradient1, {306, 344, 121, 114}, akRight | akBottom);

    for (QCheckBox* box : {&CheckBox1, &CheckBox2, &CheckBox4, &CheckBox5, &CheckBox3, &CheckBox6})
        SetBackground(*box, clSilver);
    Place(CheckBox1, {8, 344, 300, 17}, akLeft | akRight | akBottom);
    Place(CheckBox2, {8, 363, 300, 17}, akLeft | akRight | akBottom);
    Place(CheckBox4, {8, 382, 184, 17}, akLeft | akRight | akBottom);
    for (QLabel* label : {&Label7, &Label2}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        SetBackground(*label, clSilver);
    }
    Place(Label7, {187, 382, 121, 17}, akRight | akBottom);
    Place(Label2, {361, 382, 66, 17}, akRight | akBottom);
    Place(CheckBox5, {8, 401, 300, 17}, akLeft | akRight | akBottom);
    Place(CheckBox3, {8, 421, 419, 17}, akLeft | akRight | akBottom);
    for (QLineEdit* edit : {&Edit1, &Edit2})
        SetBackground(*edit, clGray);
    Place(Edit1, {88, 421, 274, 17}, akLeft | akRight | akBottom);
    Place(CheckBox6, {8, 441, 187, 17}, akLeft | akBottom);
    // The default interval text only shows when FormCreate does not set one; FormCreate overwrites
    // it with the loaded value.
    Edit2.setText(QString::fromUtf8(kDefaultIntervalText.data(), kDefaultIntervalText.size()));
    Place(Edit2, {112, 441, 75, 17}, akLeft | akBottom);
    SetBackground(Label8, clSilver);
    Place(Label8, {193, 441, 115, 17}, akLeft | akRight | akBottom);

    // The state icons; the first is also the tray's icon until the first outcome.
    const ClockState states[] = {ClockState::Initial, ClockState::TimeRight, ClockState::TimeSet,
                                 ClockState::Failed};
    // ImageList1 and states both have four entries, so index i draws states[i]: 0 Initial, 1
    // TimeRight, 2 TimeSet, 3 Failed. ShowStateIcon can select only indexes 1 to 3.
    for (std::size_t i = 0; i < ImageList1.size(); ++i)
        ImageList1[i] = QIcon(QPixmap::fromImage(StateClockImage(states[i])));

    Qor_trayicon1.HintDelay = 500;
    Qor_trayicon1.SetIcon(ImageList1[0]);
    Qor_trayicon1.OnMinimize = Handler<QObject*>(&TFKelvorSetup::Qor_trayicon1Minimize);
    Qor_trayicon1.OnRestore = Handler<QObject*>(&TFKelvorSetup::Qor_trayicon1Restore);
    // Only the button reaches the handler; the shift state and the coordinates are dropped. The
    // call still goes through Guarded, so an error in the password gate or the restore lands in
    // the error box.
    Qor_trayicon1.OnMouseDown = [this](QObject*, TMouseButton button, TShiftState, int, int) {
        Guarded([this, button] { Qor_trayicon1MouseDown(button); });
    };
    // Loaded is called only after the icon and all three handlers are set.
    Qor_trayicon1.Loaded();

    Qor_logfile1.SetMaxLines(0);
    // The log's own time stamp is off because WriteLogLine stamps each line itself through
    // StampedLogLine.
    Qor_logfile1.SetTimeStamp(false);

    SynctoSelected1 = PopupMenu1.addAction(QStringLiteral("Sync to Selected"));
    Calcel1 = PopupMenu1.addAction(QStringLiteral("Calcel"));
    QObject::connect(SynctoSelected1, &QAction::triggered, this,
                     Handler<bool>(&TFKelvorSetup::SynctoSelected1Click));
    // The requested point is in the list's viewport coordinates, so it is mapped from the
    // viewport, not from the list widget, before the menu pops up on screen.
    QObject::connect(
        &Qor_listbox1, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& at) { PopupMenu1.popup(Qor_listbox1.viewport()->mapToGlobal(at)); });

    Qor_listbox1.OnClick = Handler<TObject*>(&TFKelvorSetup::Qor_listbox1Click);
    // Also when the settings tick it while loading.
    QObject::connect(&CheckBox1, &QCheckBox::toggled, this,
                     Handler<bool>(&TFKelvorSetup::CheckBox1Click));

    Timer1.setInterval(kTimer1IntervalMs);
    // Timer1Timer is a coroutine; each timeout starts one, and the task it returns is not kept.
    QObject::connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer2.setInterval(TimeServiceSupervisor::kTimer2IntervalMs);
    QObject::connect(&Timer2, &QTimer::timeout, this, Handler<>(&TFKelvorSetup::Timer2Timer));
}

void TFKelvorSetup::FormCreate() {
    // The settings, in the order of their keys; a missing file leaves the controls as built.
    std::string listMessage;
    // A failure to read the server list does not stop the load. Its text comes back in listMessage
    // and is shown only after every control has been filled.
    Settings settings = LoadSettings(FContext.ProgramFolder, &listMessage);
    // A full copy is kept so that "Apply Settings" can write back the keys this window does not
    // show.
    FLoadedSettings = settings;
    FUpdateServer = settings.UpdateServer;
    CheckBox1.setChecked(settings.RunOnWinStart);
    CheckBox2.setChecked(settings.MinimizeOnStart);
    FEngine.Cycle.SetReferenceTime(settings.StartTime);
    CheckBox3.setChecked(settings.LogToFile);
    CheckBox4.setChecked(settings.StartServer);
    Edit1.setText(QString::fromStdString(settings.LogFileName));
    FAdminPass = settings.AdminPass;
    CheckBox5.setChecked(settings.AdminCheck);
    Edit2.setText(QString::fromStdString(settings.UpdateInterval));
    CheckBox6.setChecked(settings.CustomInterval);

    // A log file name that SetFilename rejects opens the error box, but the load goes on. An empty
    // name then unticks "Log to File:", so nothing is written until a name is given.
    Guarded([this] { Qor_logfile1.SetFilename(Edit1.text().toStdString()); });
    if (Edit1.text().isEmpty())
        CheckBox3.setChecked(false);
    // The loaded value is captured now, so ShowAtStart follows the settings file even if the box
    // is changed before the window is shown.
    FStartMinimised = CheckBox2.isChecked();

    // Sorting is switched on before the entries arrive, so the loaded list is shown in order.
    Qor_listbox1.SetSorted(true);
    Qor_listbox1.SetItems(std::move(settings.TimeServers));

    if (!FContext.FolderNote.empty()) {
        // The note always reaches the status line. It reaches the log only when "Log to File:" was
        // ticked by the settings just loaded.
        SetStatusLine(FContext.FolderNote, clBlack);
        WriteLogLine(FContext.FolderNote);
    }
    if (!listMessage.empty())
        FDialogs.MessageDlg(listMessage, TMsgDlgType::mtError);

    // This replaces the title set in BuildControls with one that names the zone.
    setWindowTitle(QString::fromStdString("Kelvor (" + ZoneCaption(FZone) + ")"));

    // The timers start only now, so the first sync cycle and the first service check read the
    // loaded settings.
    Timer1.start();
    Timer2.start();
}

void TFKelvorSetup::ShowAtStart() {
    // Not minimised at start: the window is simply shown.
    if (!FStartMinimised) {
        show();
        return;
    }
    // Where there is a tray the window goes there without being iconified: when the restore
    // clears an iconic window's minimised state, the platform maps the window before it marks
    // it normal again, and a window manager that reads its hints in between manages it
    // iconified (the program then hides it in the tray again). Without a tray the window
    // starts minimised on the taskbar.
    MinimizeApplication();
    if (!Qor_trayicon1.HiddenToTray())
        show();
}

// Only std::exception and its subclasses are caught; anything else passes on to the caller.
void TFKelvorSetup::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e.what());
    }
}

void TFKelvorSetup::ShowException(const std::string& text) {
    FDialogs.MessageDlg(text, TMsgDlgType::mtError);
}

// The status operations.

void TFKelvorSetup::SetStatusLine(const std::string& text, TColor colour) {
    Label3.setText(QString::fromStdString(text));
    SetTextColour(Label3, colour);
}

void TFKelvorSetup::WriteLogLine(const std::string& text) {
    // With logging unticked the line is dropped and the failure state is left as it is.
    if (!CheckBox3.isChecked())
        return;
    std::string failure;
    try {
        Qor_logfile1.AddLine(StampedLogLine(FClock, text));
        // A write can fail without throwing, so the file's open error is read after every AddLine.
        // Both paths end in ReportLogFailure, where an empty text counts as success.
        failure = Qor_logfile1.OpenError();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    ReportLogFailure(failure);
}

// A log that cannot be written never stops the sync or the time service: the line is lost,
// the failure is shown once in the status line and in one box, and again only after a line
// has been written since.
void TFKelvorSetup::ReportLogFailure(const std::string& failure) {
    // For the sequence fail, fail, success, fail, boxes appear for the first and the fourth line
    // only; the success clears the flag.
    if (failure.empty()) {
        FLogFailureShown = false;
        return;
    }
    if (FLogFailureShown)
        return;
    FLogFailureShown = true;
    SetStatusLine(failure, clRed);
    // The box waits for the event loop, so the walk or the served request that met the
    // failure goes on at once.
    QTimer::singleShot(0, this, [this, failure] {
        ShowException(failure + "\rThe clock is still kept in step; the log is tried again "
                                "with every line.");
    });
}

void TFKelvorSetup::SetTrayHint(const std::string& text) {
    Qor_trayicon1.SetHint(text);
}

void TFKelvorSetup::ShowStateIcon(int n) {
    // Any other number is ignored. Index 0, the initial icon, is set only in BuildControls.
    if (n >= 1 && n <= 3)
        Qor_trayicon1.SetIcon(ImageList1[static_cast<std::size_t>(n)]);
}

bool TFKelvorSetup::LogToFile() const {
    return CheckBox3.isChecked();
}

std::string TFKelvorSetup::LogFileBoxText() const {
    return Edit1.text().toStdString();
}

void TFKelvorSetup::SetLogFileName(const std::string& name) {
    // A rejected name goes through ReportLogFailure rather than the error box, so the sync cycle
    // that calls this is not interrupted.
    try {
        Qor_logfile1.SetFilename(name);
    } catch (const std::exception& e) {
        ReportLogFailure(e.what());
    }
}

bool TFKelvorSetup::CustomInterval() const {
    return CheckBox6.isChecked();
}

std::string TFKelvorSetup::IntervalText() const {
    return Edit2.text().toStdString();
}

int TFKelvorSetup::ServerCount() const {
    return Qor_listbox1.Count();
}

std::string TFKelvorSetup::ServerAt(int index) const {
    // at() throws std::out_of_range for an index outside the list.
    return Qor_listbox1.Items().at(static_cast<std::size_t>(index));
}

void TFKelvorSetup::StopSyncTimer() {
    Timer1.stop();
}

void TFKelvorSetup::StartSyncTimer() {
    Timer1.start();
}

bool TFKelvorSetup::StartServerTicked() const {
    return CheckBox4.isChecked();
}

void TFKelvorSetup::UntickStartServer() {
    CheckBox4.setChecked(false);
}

void TFKelvorSetup::SetServiceStateLabel(const std::string& text, TColor colour) {
    Label2.setText(QString::fromStdString(text));
    SetTextColour(Label2, colour);
}

void TFKelvorSetup::SetServiceCounterLabel(const std::string& text) {
    Label7.setText(QString::fromStdString(text));
}

void TFKelvorSetup::ShowServiceError(const std::string& text) {
    FDialogs.MessageDlg(text, TMsgDlgType::mtError);
}

// The handlers.

std::optional<std::string> TFKelvorSetup::SelectedServer() const {
    // Both a negative index and one at or beyond Count yield nothing, so callers never index
    // outside the list.
    const int index = Qor_listbox1.ItemIndex();
    if (index < 0 || index >= Qor_listbox1.Count())
        return std::nullopt;
    return Qor_listbox1.Items()[static_cast<std::size_t>(index)];
}

void TFKelvorSetup::Qor_listbox1Click() {
    // The clicked host is copied into the edit box, ready for "Modify Selected Host".
    if (const auto selected = SelectedServer()) {
        Qor_edit1.SetText(*selected);
        Qor_edit1.setFocus();
    }
}

void TFKelvorSetup::Qor_grbutton1Click() {
    // An empty box adds nothing. The text is not checked against entries already in the list.
    if (Qor_edit1.text().isEmpty())
        return;
    Qor_listbox1.Add(Qor_edit1.Text());
    Qor_edit1.clear();
}

void TFKelvorSetup::Qor_grbutton2Click() {
    // The index is read before the checks, but it is used only once SelectedServer has shown that
    // it is valid.
    const int index = Qor_listbox1.ItemIndex();
    if (Qor_edit1.text().isEmpty() || !SelectedServer())
        return;
    // The entry takes its place in the order again, and stays selected.
    Qor_listbox1.Delete(index);
    // Add returns the entry's place in the sorted list. For [a, c, e] with c selected and "f"
    // typed, the delete leaves [a, e], the add returns 2, and index 2 is selected.
    Qor_listbox1.SetItemIndex(Qor_listbox1.Add(Qor_edit1.Text()));
    Qor_edit1.clear();
}

void TFKelvorSetup::Qor_grbutton3Click() {
    if (!SelectedServer())
        return;
    Qor_listbox1.Delete(Qor_listbox1.ItemIndex());
    Qor_edit1.clear();
    Qor_edit1.setFocus();
}

void TFKelvorSetup::Qor_grbutton12Click() {
    // The button and the list's menu share one handler.
    SynctoSelected1Click();
}

void TFKelvorSetup::SynctoSelected1Click() {
    // A false result from ManualRequest is reported to the user as no server having been selected.
    if (!FEngine.Cycle.ManualRequest(SelectedServer()))
        FDialogs.MessageDlg("No server selected.", TMsgDlgType::mtError);
}

void TFKelvorSetup::Qor_grbutton8Click() {
    // SaveDialog1 is shared with "Browse", which turns the overwrite prompt off and sets a text
    // filter, so export sets its own fields again every time.
    SaveDialog1.InitialDir = FContext.ProgramFolder;
    SaveDialog1.FileName = "KelvorExport.CSV";
    SaveDialog1.DefaultExt = ".CSV";
    SaveDialog1.Filter = "CSV Files (*.CSV)|*.CSV";
    SaveDialog1.OverwritePrompt = true;
    if (!FDialogs.ExecuteSave(SaveDialog1))
        return;
    try {
        // The exception's text is dropped; the user sees only the general failure message.
        SaveServerList(SaveDialog1.FileName, Qor_listbox1.Items());
    } catch (const std::exception&) {
        FDialogs.MessageDlg("Failed to export list.", TMsgDlgType::mtError);
        return;
    }
    FDialogs.MessageDlg("List exported succesfully into:\r" + SaveDialog1.FileName,
                        TMsgDlgType::mtInformation);
}

void TFKelvorSetup::Qor_grbutton9Click() {
    OpenDialog1.InitialDir = FContext.ProgramFolder;
    // The file name starts as a pattern, so the dialog opens showing only CSV files.
    OpenDialog1.FileName = "*.CSV";
    OpenDialog1.DefaultExt = ".CSV";
    OpenDialog1.Filter = "CSV Files (*.CSV)|*.CSV";
    if (!FDialogs.ExecuteOpen(OpenDialog1))
        return;
    // Read whole before the list is replaced: a failure leaves the list as it was.
    std::optional<ServerListFile> list = LoadServerList(OpenDialog1.FileName);
    if (!list) {
        FDialogs.MessageDlg("Failed to import list.", TMsgDlgType::mtError);
        return;
    }
    Qor_listbox1.SetItems(std::move(list->entries));
    std::string message = "List imported succesfully from:\r" + OpenDialog1.FileName;
    if (!list->leftOut.empty())
        message += "\r\r" + LeftOutEntriesText(OpenDialog1.FileName, list->leftOut);
    FDialogs.MessageDlg(message, TMsgDlgType::mtInformation);
}

void TFKelvorSetup::Qor_grbutton6Click() {
    const std::string box = Edit1.text().toStdString();
    // An empty log box starts the dialog in the program folder. A name with a folder, such as
    // "/home/x/k.txt", starts it in "/home/x". A bare name gives an empty folder.
    SaveDialog1.InitialDir = box.empty() ? FContext.ProgramFolder : FolderOf(box);
    SaveDialog1.DefaultExt = ".txt";
    SaveDialog1.Filter = "Text files (*.txt)|*.txt";
    // An existing log is appended to, not replaced: nothing to confirm.
    SaveDialog1.OverwritePrompt = false;
    if (!FDialogs.ExecuteSave(SaveDialog1))
        return;
    Edit1.setText(QString::fromStdString(SaveDialog1.FileName));
    // This call is not guarded here, but the click arrives through Handler, so a rejected name
    // still ends in the error box.
    Qor_logfile1.SetFilename(SaveDialog1.FileName);
}

void TFKelvorSetup::CheckBox1Click() {
    // Because the handler is tied to toggled, a setting ticked at load adds the entry again with
    // the current ExecutablePath at every start.
    if (CheckBox1.isChecked())
        Qor_registry1.AddToRun(kAutostartName, FContext.ExecutablePath);
    else
        Qor_registry1.RemoveFromRun(kAutostartName);
}

void TFKelvorSetup::Qor_grbutton11Click() {
    // The password window is made later by the program; until it exists the button does nothing.
    if (!fsetpassword)
        return;
    Tfsetpassword& dialog = *fsetpassword;
    // The first box is emptied before the window opens, so no earlier entry shows.
    dialog.Qor_edit1.clear();
    FDialogs.ShowModal(dialog);
    const std::string password = dialog.Qor_edit1.Text();
    const std::string confirmation = dialog.Qor_edit2.Text();
    // The typed texts stay nowhere longer than needed.
    dialog.Qor_edit1.clear();
    dialog.Qor_edit2.clear();
    // The texts are cleared before this check, so even a cancelled window keeps nothing.
    if (!dialog.Applied())
        return;
    if (password != confirmation) {
        FDialogs.MessageDlg(
            "Confirmation didn't match with password.\rAdmin password was not changed.",
            TMsgDlgType::mtError);
        return;
    }
    if (password.empty()) {
        // An empty pair removes the password and also unticks the check, so the gate never asks
        // for an empty password.
        FAdminPass.clear();
        CheckBox5.setChecked(false);
        FDialogs.MessageDlg("Admin password removed.", TMsgDlgType::mtInformation);
        return;
    }
    // Only the digest is kept; it reaches the settings file when "Apply Settings" is used.
    FAdminPass = MakePasswordDigest(password);
    FDialogs.MessageDlg("Admin password changed.", TMsgDlgType::mtInformation);
}

void TFKelvorSetup::Qor_grbutton4Click() {
    // What the window does not show is written back as it was read.
    Settings settings = FLoadedSettings;
    settings.TimeServers = Qor_listbox1.Items();
    settings.UpdateServer = FUpdateServer;
    settings.RunOnWinStart = CheckBox1.isChecked();
    settings.MinimizeOnStart = CheckBox2.isChecked();
    settings.LogToFile = CheckBox3.isChecked();
    settings.LogFileName = Edit1.text().toStdString();
    settings.StartServer = CheckBox4.isChecked();
    settings.AdminPass = FAdminPass;
    settings.AdminCheck = CheckBox5.isChecked();
    settings.UpdateInterval = Edit2.text().toStdString();
    settings.CustomInterval = CheckBox6.isChecked();
    const SaveResult saved = SaveSettings(FContext.ProgramFolder, settings);
    // A password still in plain has become its digest.
    FAdminPass = settings.AdminPass;
    // A failed save leaves the window as it is, and the minimise or the confirmation box is
    // skipped.
    if (!saved) {
        FDialogs.MessageDlg(saved.listFailure, TMsgDlgType::mtError);
        return;
    }
    if (CheckBox2.isChecked())
        MinimizeApplication();
    else
        FDialogs.MessageDlg(std::string(kSettingsAppliedText), TMsgDlgType::mtInformation);
}

void TFKelvorSetup::Qor_grbutton5Click() {
    // The controls are not reverted here: with "Minimize to Tray on Startup" ticked, the window
    // just goes to the tray.
    if (CheckBox2.isChecked()) {
        MinimizeApplication();
        return;
    }
    if (FDialogs.MessageDlg("Minimize Kelvor to Tray?", TMsgDlgType::mtConfirmation)) {
        // The box is ticked in the window only; the file changes only on "Apply Settings".
        CheckBox2.setChecked(true);
        MinimizeApplication();
    }
}

void TFKelvorSetup::Qor_grbutton10Click() {
    // Each of these windows is made later by the program, and the button does nothing until it
    // exists.
    if (fabout)
        FDialogs.ShowModal(*fabout);
}

void TFKelvorSetup::Qor_grbutton7Click() {
    if (F_Update)
        FDialogs.ShowModal(*F_Update);
}

void TFKelvorSetup::Qor_trayicon1Minimize() {
    // The tray icon is visible only while the window is hidden.
    Qor_trayicon1.SetVisible(true);
}

void TFKelvorSetup::Qor_trayicon1Restore() {
    Qor_trayicon1.SetVisible(false);
    // A question left while the window was hidden, once it is shown again.
    QTimer::singleShot(0, this, [this] { OfferTakeOver(); });
}

void TFKelvorSetup::Qor_trayicon1MouseDown(TMouseButton button) {
    // Other buttons, such as the middle one, do nothing.
    if (button != mbLeft && button != mbRight)
        return;
    // A click while the prompt is open (hidden behind another window, or minimised) brings
    // that prompt back; it opens no second one.
    if (FPrompt) {
        FPrompt->BringBack();
        return;
    }
    // If the gate refuses, the window stays in the tray.
    if (CheckAdminPassword())
        RestoreApplication();
}

bool TFKelvorSetup::CheckAdminPassword() {
    // Without password checking the window always comes back.
    if (!CheckBox5.isChecked())
        return true;
    // The prompt lives on this stack frame. FPrompt is a QPointer, so it becomes null when the
    // prompt is destroyed on return.
    Tfpassword prompt(this);
    prompt.SetEntered(false);
    FPrompt = &prompt;
    FDialogs.ShowModal(prompt);
    // A prompt closed without entering refuses; otherwise the typed text is checked against the
    // stored form.
    if (!prompt.Entered())
        return false;
    return PasswordMatches(prompt.Qor_edit1.Text(), FAdminPass);
}

void TFKelvorSetup::MinimizeApplication() {
    Qor_trayicon1.Minimize();
}

void TFKelvorSetup::RestoreApplication() {
    Qor_trayicon1.Restore();
    show();
    raise();
    activateWindow();
    // A dialog of the window that was open when it went (the window system minimises a
    // window with its dialogs) comes back with it.
    if (QWidget* dialog = QApplication::activeModalWidget()) {
        // Only the minimised bit is cleared; the dialog's other state bits are kept.
        dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }
}

QCoro::Task<> TFKelvorSetup::Timer1Timer() {
    // The window may be destroyed while the cycle is awaited, so the guard is checked before any
    // member is used afterwards.
    const QPointer<TFKelvorSetup> self(this);
    std::string error;
    try {
        // An error from the cycle is held until the await has finished and is then shown in the
        // error box.
        co_await FEngine.Cycle.Timer1Timer();
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (self && !error.empty())
        self->ShowException(error);
    if (self && FEngine.Cycle.LastOutcome() == SyncOutcome::Kept) {
        // The pending flag outlives a hidden window: OfferTakeOver returns at once then, and the
        // restore from the tray calls it again.
        FTakeOverPending = true;
        co_await OfferTakeOver();
    }
}

void TFKelvorSetup::SyncNow(const std::string& reason) {
    // A cycle already walking is left alone, and the reason is not reported.
    if (FEngine.Cycle.Walking())
        return;
    ReportStatus(reason, clBlack);
    FEngine.Cycle.SetReferenceTime(0);
    // The cycle's task is started here and not awaited.
    Timer1Timer();
}

QCoro::Task<> TFKelvorSetup::OfferTakeOver() {
    // Shown means visible and not minimised; a window hidden in the tray counts as not shown.
    const auto shown = [this] { return isVisible() && !isMinimized(); };
    if (!FTakeOverPending || FTakeOverAsked || !shown())
        co_return;
    FTakeOverPending = false;
    // A stored refusal ends the offer for good and clears the pending flag.
    if (FLoadedSettings.SystemTimeService == kSystemTimeServiceKeep)
        co_return;
    // Marked before anything waits, so that no second question comes meanwhile.
    FTakeOverAsked = true;
    const QPointer<TFKelvorSetup> self(this);
    // The service may have been switched off since, or be one that only the user can stop.
    const bool possible = co_await FEngine.Setting->CanTakeOver();
    if (!self)
        co_return;
    if (!possible || !shown()) {
        FTakeOverAsked = false;
        // If taking over is not possible, the flag is cleared. If it is possible but the window
        // was hidden meanwhile, the flag stays set.
        FTakeOverPending = possible; // hidden meanwhile: asked when shown again
        co_return;
    }
    const bool yes = FDialogs.MessageDlg(kTakeOverQuestion, TMsgDlgType::mtConfirmation);
    if (!self)
        co_return;
    if (!yes) {
        // The refusal is stored both in the loaded copy, so a later Apply keeps it, and in the
        // file at once. A failure to save opens the error box.
        FLoadedSettings.SystemTimeService = kSystemTimeServiceKeep;
        Guarded([this] {
            SaveSettingsKey(FContext.ProgramFolder, kSystemTimeServiceKey.data(),
                            std::string(kSystemTimeServiceKeep));
        });
        co_return;
    }
    // An empty text means the service was switched off; any other text is the reason it was not.
    const std::string refused = co_await FEngine.Setting->TakeOver();
    if (!self)
        co_return;
    if (!refused.empty()) {
        ReportStatus("Update failed: " + refused, clRed);
        co_return;
    }
    SyncNow("The system's time service is switched off: syncing now.");
}

void TFKelvorSetup::Timer2Timer() {
    FTimeService.Timer2Timer();
}

void TFKelvorSetup::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // At a width of 500, dx is 65: Label3 {8, 56, 419, 13} follows both sides and becomes 484
    // wide, and "Add New Host" follows the right edge and moves to x 371. At the minimum width of
    // 398, dx is -37.
    const int dx = width() - kClientWidth;
    const int dy = height() - kClientHeight;
    for (const Anchored& a : FAnchored) {
        QRect r = a.design;
        if ((a.anchors & akLeft) && (a.anchors & akRight))
            r.setWidth(r.width() + dx);
        else if (a.anchors & akRight)
            r.moveLeft(r.left() + dx);
        if ((a.anchors & akTop) && (a.anchors & akBottom))
            r.setHeight(r.height() + dy);
        else if (a.anchors & akBottom)
            r.moveTop(r.top() + dy);
        a.control->setGeometry(r);
    }
}

void TFKelvorSetup::closeEvent(QCloseEvent* event) {
    // The base class accepts the close by default, and only an accepted close quits the
    // application.
    QWidget::closeEvent(event);
    // Closing the main window ends the program.
    if (event->isAccepted())
        QCoreApplication::quit();
}
