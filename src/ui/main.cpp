// Kelvor: keeps the computer's clock in step with time servers.
#include "platform/Clock.h"
#include "platform/Zone.h"
#include "ui/ProvisionalWindow.h"

#include <QApplication>
#include <QNetworkProxy>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kelvor");
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    std::unique_ptr<Clock> clock = MakeClockFromEnvironment();
    SystemZone zone;

    ProvisionalWindow window(*clock, zone);
    window.show();
    return QApplication::exec();
}
