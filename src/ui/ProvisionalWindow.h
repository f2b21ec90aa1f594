#pragma once
// A plain window with a status line fed by the sync cycle over the built-in server list; it
// stands in until the configuration window exists.

#include "platform/Clock.h"
#include "platform/Zone.h"
#include "sync/SyncEngine.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class ProvisionalWindow final : public QWidget, public SyncOwner {
public:
    ProvisionalWindow(Clock& clock, const Zone& zone);

    void SetStatusLine(const std::string& text, TColor colour) override;
    void WriteLogLine(const std::string&) override {}
    void SetTrayHint(const std::string& text) override;
    void ShowStateIcon(int) override {}

    bool LogToFile() const override { return false; }
    std::string LogFileBoxText() const override { return {}; }
    void SetLogFileName(const std::string&) override {}
    bool CustomInterval() const override { return false; }
    std::string IntervalText() const override { return {}; }
    int ServerCount() const override { return static_cast<int>(FServers.size()); }
    std::string ServerAt(int index) const override;
    void StopSyncTimer() override { Timer1.stop(); }
    void StartSyncTimer() override { Timer1.start(); }

private:
    std::vector<std::string> FServers;
    QLabel FStatus;
    QLabel FHint;
    QTimer Timer1;
    SyncEngine FEngine;
};
