// Kelvor: keeps the computer's clock in step with time servers and answers time requests.
//
// The program takes no arguments. It makes the application, then its four windows in this
// order: the main window (which loads the settings and starts the timers), the about box, the
// set-password dialog and the update window; it runs the event loop until the main window
// closes, and releases the windows in the reverse order. No settings are saved at exit.
#include "common/Error.h"
#include "config/usetpassword.h"
#include "platform/Clock.h"
#include "platform/ProgramFolder.h"
#include "platform/Zone.h"
#include "ui/Application.h"
#include "ui/Unit2.h"
#include "ui/UserDialogs.h"
#include "ui/uabout.h"
#include "update/u_update.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QtUserDialogs dialogs;
    KelvorApplication app(argc, argv, dialogs);
    // Lets the desktop match the windows to the desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KELVOR_APP_ID));

    // A program folder that others could change is refused before anything is read from it.
    try {
        ProgramFolder();
    } catch (const KelvorError& e) {
        std::fprintf(stderr, "kelvor: %s\n", e.what());
        dialogs.MessageDlg(e.what(), TMsgDlgType::mtError);
        return 1;
    }

    const std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
    const SystemZone zone(*clock);

    auto FKelvorSetup = std::make_unique<TFKelvorSetup>(*clock, zone, dialogs);
    app.SetMainWindow(FKelvorSetup.get());
    dialogs.Owner = FKelvorSetup.get();
    auto fabout = std::make_unique<Tfabout>(FKelvorSetup.get());
    auto fsetpassword = std::make_unique<Tfsetpassword>(FKelvorSetup.get());
    auto F_Update = std::make_unique<TF_Update>(*clock, FKelvorSetup.get());
    FKelvorSetup->fabout = fabout.get();
    FKelvorSetup->fsetpassword = fsetpassword.get();
    FKelvorSetup->F_Update = F_Update.get();

    FKelvorSetup->ShowAtStart();
    const int exitCode = QApplication::exec();

    F_Update.reset();
    fsetpassword.reset();
    fabout.reset();
    FKelvorSetup.reset();
    return exitCode;
}
