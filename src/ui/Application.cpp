// The application object: title, error box, stop requests.
#include "ui/Application.h"

#include "controls/Qor_graphics.h"
#include "ui/Artwork.h"

#include <QNetworkProxy>
#include <QSessionManager>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The write end of the pipe through which a stop signal reaches the event loop; a signal
// handler may do no more than write a byte.
int gStopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signo) {
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t written = write(gStopPipe[1], &byte, 1);
    // A second signal ends the program at once, should the orderly stop hang.
    std::signal(signo, SIG_DFL);
    errno = saved;
}

} // namespace

KelvorApplication::KelvorApplication(int& argc, char** argv, UserDialogs& dialogs)
    : QApplication(argc, argv), FDialogs(dialogs) {
    setApplicationName(QString::fromUtf8(kTitle.data(), kTitle.size()));
    setWindowIcon(ApplicationIcon());
    AddDesignFaces();
    // The main window alone decides when the program ends, also while it is hidden in the tray.
    setQuitOnLastWindowClosed(false);
    // Every socket would otherwise ask the system's proxy settings.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gStopPipe) == 0) {
        FStopNotifier = std::make_unique<QSocketNotifier>(gStopPipe[0], QSocketNotifier::Read);
        QObject::connect(FStopNotifier.get(), &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            while (read(gStopPipe[0], bytes, sizeof bytes) > 0) {
            }
            Stop();
        });
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    // The session manager asks the program to save its data when the session ends.
    QObject::connect(this, &QGuiApplication::commitDataRequest, this,
                     [this](QSessionManager&) { Stop(); });
}

KelvorApplication::~KelvorApplication() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    FStopNotifier.reset();
    for (int& fd : gStopPipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void KelvorApplication::Stop() {
    // Closing the main window ends the program, also from inside a modal dialog.
    if (FMainWindow)
        FMainWindow->close();
    quit();
}

void KelvorApplication::ShowException(const char* text) {
    FDialogs.MessageDlg(text, TMsgDlgType::mtError);
}

bool KelvorApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e.what());
    }
    return false;
}
