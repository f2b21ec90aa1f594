#pragma once
// The status operations through which the sync engine and the time service report: the
// status line, the log, the tray hint and the tray's state icon. The main window provides
// them; the command-line front end prints them.

#include "common/Color.h"

#include <string>

class StatusOperations {
public:
    virtual ~StatusOperations() = default;

    // The status line shows the text in the colour.
    virtual void SetStatusLine(const std::string& text, TColor colour) = 0;
    // When logging is on: one log line, the date-time text of now, "> " and the text. Never
    // raises: a log that cannot be written is the owner's to show, and the caller goes on.
    virtual void WriteLogLine(const std::string& text) = 0;
    // The tray icon's hint; a carriage return starts a new line.
    virtual void SetTrayHint(const std::string& text) = 0;
    // 1 green clock (time right), 2 yellow (time set), 3 red (refused or failed); other
    // numbers change nothing.
    virtual void ShowStateIcon(int n) = 0;

    // To report a status: the status line, then the same text to the log.
    void ReportStatus(const std::string& text, TColor colour) {
        SetStatusLine(text, colour);
        WriteLogLine(text);
    }
};
