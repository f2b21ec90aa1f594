// Kelvor: keeps the computer's clock in step with time servers and answers time requests.
//
// The program takes no arguments. It makes the application and learns its context once: the
// program folder, the executable, the update server and the update key. Then it makes its four
// windows in this order: the main window (which loads the settings and starts the timers), the
// about box, the set-password dialog and the update window; it runs the event loop until the
// main window closes, and releases the windows in the reverse order. No settings are saved at
// exit.
#include "common/Error.h"
#include "config/Settings.h"
#include "config/usetpassword.h"
#include "controls/UserDialogs.h"
#include "platform/Clock.h"
#include "platform/ProgramFolder.h"
#include "platform/Zone.h"
#include "ui/Application.h"
#include "ui/Unit2.h"
#include "ui/uabout.h"
#include "update/ProgramContext.h"
#include "update/u_update.h"

#include <cstdio>
#include <memory>

namespace {

// The program folder (raises KelvorError when it is refused), the executable, the update server
// the environment names and the update key of the settings file.
ProgramContext ReadProgramContext() {
    ProgramContext context;
    context.ExecutablePath = ExecutablePath();
    const ProgramFolderChoice place = ProgramFolder(context.ExecutablePath);
    context.ProgramFolder = place.folder;
    context.FolderNote = place.passedOver;
    try {
        context.UpdateServer = UpdateServerFromEnvironment();
    } catch (const KelvorError& e) {
        context.UpdateServerProblem = e.what();
    }
    const Settings settings = LoadSettings(context.ProgramFolder);
    context.UpdateKey = settings.UpdateKey;
    context.MaxInstallerMB = settings.MaxInstallerMB;
    return context;
}

// The four windows, made in the order of the start and released in the reverse order. The
// other three are the main window's dialogs (centred over it, minimised with it), which it
// opens modally; this object alone owns them.
struct ProgramWindows {
    ProgramWindows(const ProgramContext& context, Clock& clock, const Zone& zone,
                   UserDialogs& dialogs)
        : FKelvorSetup(context, clock, zone, dialogs), fabout(context, &FKelvorSetup),
          fsetpassword(&FKelvorSetup), F_Update(clock, context, dialogs, &FKelvorSetup) {
        FKelvorSetup.fabout = &fabout;
        FKelvorSetup.fsetpassword = &fsetpassword;
        FKelvorSetup.F_Update = &F_Update;
    }

    TFKelvorSetup FKelvorSetup;
    Tfabout fabout;
    Tfsetpassword fsetpassword;
    TF_Update F_Update;
};

} // namespace

int main(int argc, char** argv) {
    QtUserDialogs dialogs;
    KelvorApplication app(argc, argv, dialogs);
    // Lets the desktop match the windows to the desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KELVOR_APP_ID));

    // A program folder that others could change is refused before anything is read from it.
    ProgramContext context;
    try {
        context = ReadProgramContext();
    } catch (const KelvorError& e) {
        std::fprintf(stderr, "kelvor: %s\n", e.what());
        dialogs.MessageDlg(e.what(), TMsgDlgType::mtError);
        return 1;
    }

    const std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
    const SystemZone zone(*clock);

    ProgramWindows windows(context, *clock, zone, dialogs);
    app.SetMainWindow(&windows.FKelvorSetup);
    dialogs.Owner = &windows.FKelvorSetup;
    windows.FKelvorSetup.ShowAtStart();
    return QApplication::exec();
}
