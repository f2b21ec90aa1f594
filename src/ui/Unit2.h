#pragma once
// The configuration window, the program's main window. It owns every component of the running
// system: the server list and its editing controls, the settings boxes, the status line, the
// sync timer (5000 ms) that runs the sync cycle, the service timer (1000 ms) that keeps the time
// services in step with their box, the log, the autostart entry and the tray icon. It provides
// the status operations through which the sync engine and the time service report, hides to the
// tray when minimised, and comes back from there through the admin password gate.
//
// Every handler runs on the UI thread; an error a handler raises goes to the application's
// error box (UserDialogs::MessageDlg with the error icon and the error's own text). A log
// line that cannot be written raises nothing: the failure is shown once, in the status line
// and one box, until a line is written again.
//
// The desktop's own services: the window sets the machine's clock the way the desktop allows
// (asking polkit interactively), syncs at once after a resume and when the network comes up,
// and offers once, while it is shown, to take the clock over from the system's time service.

#include "config/Qor_registry.h"
#include "config/Settings.h"
#include "config/upassword.h"
#include "config/usetpassword.h"
#include "controls/FormLook.h"
#include "controls/Qor_edit.h"
#include "controls/Qor_gradient.h"
#include "controls/Qor_grbutton.h"
#include "controls/Qor_listbox.h"
#include "controls/UserDialogs.h"
#include "log/Qor_logfile.h"
#include "platform/Clock.h"
#include "platform/SystemBus.h"
#include "platform/Zone.h"
#include "sync/SyncEngine.h"
#include "timeproto/TimeServiceSupervisor.h"
#include "ui/NotifyArea.h"
#include "ui/Qor_trayicon.h"
#include "update/ProgramContext.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TFKelvorSetup final : public QWidget, public SyncOwner, public TimeServiceOwner {
public:
    // The client area as designed, and the smallest the window may become.
    static constexpr int kClientWidth = 435;
    static constexpr int kClientHeight = 497;
    static constexpr int kMinClientWidth = 398;
    static constexpr int kMinClientHeight = 456;
    static constexpr int kTimer1IntervalMs = 5000;
    static constexpr const char* kAutostartName = "Kelvor";

    // Builds the window and runs FormCreate. context: the program folder, whose files it
    // loads and saves, and the executable, which the autostart entry starts. notifyArea:
    // where the tray icon lives.
    TFKelvorSetup(const ProgramContext& context, Clock& clock, const Zone& zone,
                  UserDialogs& dialogs,
                  std::unique_ptr<NotifyArea> notifyArea = std::make_unique<SystemNotifyArea>());
    ~TFKelvorSetup() override;

    // The windows this one opens modally, made by the program after this one and owned with
    // it.
    QPointer<QDialog> fabout;
    QPointer<Tfsetpassword> fsetpassword;
    QPointer<QDialog> F_Update;

    // Shows the window as FormCreate left it: normal, or hidden in the tray where there is
    // one, else minimised.
    void ShowAtStart();

    // The status operations.
    void SetStatusLine(const std::string& text, TColor colour) override;
    void WriteLogLine(const std::string& text) override;
    void SetTrayHint(const std::string& text) override;
    void ShowStateIcon(int n) override;

    // What the sync cycle reads and does.
    bool LogToFile() const override;
    std::string LogFileBoxText() const override;
    void SetLogFileName(const std::string& name) override;
    bool CustomInterval() const override;
    std::string IntervalText() const override;
    int ServerCount() const override;
    std::string ServerAt(int index) const override;
    void StopSyncTimer() override;
    void StartSyncTimer() override;

    // What the time service's supervision reads and does.
    bool StartServerTicked() const override;
    void UntickStartServer() override;
    void SetServiceStateLabel(const std::string& text, TColor colour) override;
    void SetServiceCounterLabel(const std::string& text) override;
    void ShowServiceError(const std::string& text) override;

    // The handlers, each beside the caption of what calls it.
    void FormCreate();
    void Qor_listbox1Click();     // a host clicked in "List of Time Servers:"
    void Qor_grbutton1Click();    // "Add New Host"
    void Qor_grbutton2Click();    // "Modify Selected Host"
    void Qor_grbutton3Click();    // "Delete Selected"
    void Qor_grbutton12Click();   // "Sync to Selected"
    void SynctoSelected1Click();  // "Sync to Selected" (the list's menu)
    void Qor_grbutton8Click();    // "Export List"
    void Qor_grbutton9Click();    // "Import List"
    void Qor_grbutton6Click();    // "Browse" (beside "Log to File:")
    void CheckBox1Click();        // "Run Kelvor on Windows Startup" ticked or not
    void Qor_grbutton11Click();   // "Change" (the password)
    void Qor_grbutton4Click();    // "Apply Settings"
    void Qor_grbutton5Click();    // "Cancel"
    void Qor_grbutton10Click();   // "About.."
    void Qor_grbutton7Click();    // "Check for Update"
    void Qor_trayicon1Minimize(); // the window minimised into the tray
    void Qor_trayicon1Restore();  // the window back from the tray
    void Qor_trayicon1MouseDown(TMouseButton button); // a press on the tray icon
    QCoro::Task<> Timer1Timer();                      // the sync timer (every 5 s)
    void Timer2Timer();                               // the service timer (every second)

    // The admin password gate: true when the window may come back from the tray.
    bool CheckAdminPassword();
    // The gate's prompt while it is open.
    Tfpassword* Prompt() const { return FPrompt; }
    // The administrator password in its stored form.
    const std::string& AdminPassword() const { return FAdminPass; }
    // Minimises the application (to the tray where there is one).
    void MinimizeApplication();
    // Restores the application and brings it to the front.
    void RestoreApplication();
    // The application's error box.
    void ShowException(const std::string& text);

    // Runs a sync cycle at once, as if the interval had passed, reporting why; nothing while a
    // cycle is walking.
    void SyncNow(const std::string& reason);
    // After a cycle that left the clock to the system's time service: asks, once and only while
    // the window is shown, whether Kelvor should keep the clock instead. Yes switches the
    // service off and syncs again; No is remembered in the settings file and never asked again.
    QCoro::Task<> OfferTakeOver();
    static constexpr const char* kTakeOverQuestion =
        "The system's time service keeps this clock. Let Kelvor keep it instead? The system "
        "service will be switched off.";

    // The controls, in the order they lie on top of each other.
    QLabel Image1{this};
    QLabel Label4{QStringLiteral("SNTP"), this};
    QLabel Label5{QStringLiteral("TIME UDP"), this};
    QLabel Label6{QStringLiteral("HTP"), this};
    QLabel Label3{QStringLiteral("--"), this};
    QLabel Label1{QStringLiteral("List of Time Servers:"), this};
    TQor_listbox Qor_listbox1{this};
    TQor_edit Qor_edit1{this};
    TQor_grbutton Qor_grbutton1{this};
    TQor_grbutton Qor_grbutton2{this};
    TQor_grbutton Qor_grbutton3{this};
    TQor_grbutton Qor_grbutton12{this};
    TQor_grbutton Qor_grbutton8{this};
    TQor_grbutton Qor_grbutton9{this};
    TQor_gradient Qor_gradient1{this};
    QCheckBox CheckBox1{QStringLiteral("Run Kelvor on Windows Startup"), this};
    QCheckBox CheckBox2{QStringLiteral("Minimize to Tray on Startup"), this};
    QCheckBox CheckBox4{QStringLiteral("Start Time Server(s)"), this};
    QLabel Label7{QStringLiteral("-"), this};
    QLabel Label2{QStringLiteral("--"), this};
    QCheckBox CheckBox5{QStringLiteral("Apply Password Checking on Setup"), this};
    TQor_grbutton Qor_grbutton11{this};
    QCheckBox CheckBox3{QStringLiteral("Log to File:"), this};
    TFlatEdit Edit1{this};
    TQor_grbutton Qor_grbutton6{this};
    QCheckBox CheckBox6{QStringLiteral("Update Interval"), this};
    TFlatEdit Edit2{this};
    QLabel Label8{QStringLiteral(" seconds"), this};
    TQor_grbutton Qor_grbutton4{this};
    TQor_grbutton Qor_grbutton10{this};
    TQor_grbutton Qor_grbutton7{this};
    TQor_grbutton Qor_grbutton5{this};

    // The non-visual components.
    std::array<QIcon, 4> ImageList1;
    QTimer Timer1;
    QTimer Timer2;
    QMenu PopupMenu1{this};
    QAction* SynctoSelected1 = nullptr;
    QAction* Calcel1 = nullptr;
    TFileDialog SaveDialog1;
    TFileDialog OpenDialog1;
    TQor_registry Qor_registry1;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // A control's place as designed and the window edges it follows.
    struct Anchored {
        QWidget* control;
        QRect design;
        unsigned anchors;
    };
    void Place(QWidget& control, QRect design, unsigned anchors);
    void BuildControls();
    // Runs a handler; an error it raises goes to the error box.
    void Guarded(const std::function<void()>& handler);
    // The handler as an event that takes any arguments.
    template <class... Args>
    std::function<void(Args...)> Handler(void (TFKelvorSetup::*handler)()) {
        return [this, handler](Args...) { Guarded([this, handler] { (this->*handler)(); }); };
    }
    // The selected list entry, or nothing.
    std::optional<std::string> SelectedServer() const;
    // The outcome of a log write: empty when the line was written, else why it was not.
    void ReportLogFailure(const std::string& failure);

    const ProgramContext FContext;
    Clock& FClock;
    const Zone& FZone;
    UserDialogs& FDialogs;
    std::vector<Anchored> FAnchored;
    // The settings as they were read; "Apply Settings" writes back every value the window
    // does not own from here.
    Settings FLoadedSettings;
    std::string FUpdateServer;
    std::string FAdminPass;
    bool FStartMinimised = false;
    // A log failure has been shown and no line has been written since.
    bool FLogFailureShown = false;
    // A cycle left the clock to the system's time service, and the window has not asked yet.
    bool FTakeOverPending = false;
    bool FTakeOverAsked = false;
    QPointer<Tfpassword> FPrompt;

public:
    // Declared last of the components: the engine and the services report through the
    // controls above, and stop before those go.
    TQor_logfile Qor_logfile1;
    TQor_trayicon Qor_trayicon1;
    SyncEngine FEngine;
    TimeServiceSupervisor FTimeService;
    // Resume and network signals of the system bus; they start cycles of the engine above.
    SystemEvents FSystemEvents;
};
