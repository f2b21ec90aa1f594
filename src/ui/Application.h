#pragma once
// The application object of the program: its title, the error box for an error that reaches
// the event loop, and the requests to stop (SIGTERM, SIGINT, the end of the desktop session),
// each of which closes the main window as the user's close would.

#include "common/Defaults.h"
#include "ui/UserDialogs.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <memory>

class KelvorApplication final : public QApplication {
public:
    // The title every window and message box carries.
    static constexpr std::string_view kTitle = kProgramTitle;

    KelvorApplication(int& argc, char** argv, UserDialogs& dialogs);
    ~KelvorApplication() override;

    // The window whose closing ends the program; stop requests close it.
    void SetMainWindow(QWidget* window) { FMainWindow = window; }

    // Shows an error with its own text in the error box.
    void ShowException(const char* text);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void Stop();

    UserDialogs& FDialogs;
    QPointer<QWidget> FMainWindow;
    std::unique_ptr<QSocketNotifier> FStopNotifier;
};
