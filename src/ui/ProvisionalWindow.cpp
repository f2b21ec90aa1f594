// A plain window with a status line fed by the sync cycle.
#include "ui/ProvisionalWindow.h"

#include "common/Defaults.h"
#include "sync/ZoneArithmetic.h"

#include <QVBoxLayout>

ProvisionalWindow::ProvisionalWindow(Clock& clock, const Zone& zone)
    : FEngine(*this, clock, zone) {
    for (std::string_view host : kDefaultTimeServers)
        FServers.emplace_back(host);
    setWindowTitle(QString::fromStdString("Kelvor (" + ZoneCaption(zone) + ")"));
    resize(435, 120);
    auto* layout = new QVBoxLayout(this);
    FStatus.setText("--");
    FHint.setWordWrap(true);
    layout->addWidget(&FStatus);
    layout->addWidget(&FHint);
    layout->addStretch();

    Timer1.setInterval(5000);
    QObject::connect(&Timer1, &QTimer::timeout, this, [this] { FEngine.Cycle.Timer1Timer(); });
    Timer1.start();
}

void ProvisionalWindow::SetStatusLine(const std::string& text, TColor colour) {
    FStatus.setText(QString::fromStdString(text));
    FStatus.setStyleSheet(QStringLiteral("color: rgb(%1,%2,%3)")
                              .arg(RedOf(colour))
                              .arg(GreenOf(colour))
                              .arg(BlueOf(colour)));
}

void ProvisionalWindow::SetTrayHint(const std::string& text) {
    QString hint = QString::fromStdString(text);
    hint.replace('\r', '\n');
    FHint.setText(hint);
}

std::string ProvisionalWindow::ServerAt(int index) const {
    return FServers.at(static_cast<std::size_t>(index));
}
