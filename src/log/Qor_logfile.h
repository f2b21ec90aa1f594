#pragma once
// The log file component: appends text lines to a named file that stays open between lines,
// counts the lines in it, starts it afresh when a line limit is passed, can stamp each line,
// and shows every line to its owner through events. One recursive lock serialises everything,
// so lines from several threads never interleave.
//
// Every line is written with one system call and synced to the disk before AddLine returns:
// a crash or a power cut loses no line that was reported. A line is written whole or not at
// all: a write that fails part-way (a full disk) is cut back off the file. Lines are bytes as
// passed, ending in CR LF. The log is never written through a symbolic link: a link at its
// name is refused as a file that cannot be opened.
//
// Naming an existing file costs the same whatever its size: its lines are counted only when
// the count is first needed (a line limit, or a read of LineCount), by scanning the file.

#include "common/Qor_component.h"
#include "platform/Clock.h"
#include "platform/Descriptor.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TQor_logfile : public TQor_Custom_Component {
public:
    using TQor_logfile_OnLog = std::function<void(TQor_logfile& Sender, std::string& Text)>;
    using TQor_logfile_AfterLog =
        std::function<void(TQor_logfile& Sender, const std::string& Text)>;
    using TQor_logfile_OnFull = std::function<void(TQor_logfile& Sender, bool& DontRemoveLines)>;
    using TNotifyEvent = std::function<void(TQor_logfile& Sender)>;

    // clock: the Now of the time stamps.
    explicit TQor_logfile(const Clock& clock);
    // Closes the file; an error while closing is swallowed here (there is no caller to tell).
    ~TQor_logfile() override;
    TQor_logfile(const TQor_logfile&) = delete;
    TQor_logfile& operator=(const TQor_logfile&) = delete;

    // Empty means no file. A new name closes the old file and opens the new one; the same name
    // (compared exactly) does nothing.
    std::string Filename() const;
    void SetFilename(const std::string& value);
    // 0 means no limit; negative values are ignored.
    int MaxLines() const;
    void SetMaxLines(int value);
    bool TimeStamp() const;
    void SetTimeStamp(bool value);
    // The lines in the open file as far as the component knows; 0 while closed.
    int LineCount() const;
    // Why the last open failed, as a message for the user; empty once the file is open.
    std::string OpenError() const;

    // Set these before lines arrive; they run under the lock except OnLogFull.
    TQor_logfile_OnLog OnLog;
    TQor_logfile_AfterLog AfterLog;
    TQor_logfile_OnFull OnLogFull;
    TNotifyEvent OnCloseLog;
    TNotifyEvent OnOpenFailed;

    // Appends one line (see the .cpp for the steps). Raises KelvorError when a line cannot be
    // written or the full file cannot be deleted.
    void AddLine(const std::string& text);

    // The owner's stored properties are loaded: a name already set is opened now.
    void Loaded();

private:
    void OpenLog();
    void CloseLog();
    void RestartLog();
    int CountedLines() const;

    const Clock& FClock;
    mutable std::recursive_mutex FLock;
    std::string FFilename;
    int FMaxLines = 0;
    bool FTimeStamp = true;
    Descriptor FFile;
    // The count is made when first needed; until then FLinesCounted is false.
    mutable int FLineCount = 0;
    mutable bool FLinesCounted = true;
    std::string FOpenError;
};

// Reads a whole text file as lines (a line ends at CR LF, CR or LF). False, with the list
// empty, when the file does not exist or cannot be read in 10 attempts 50 ms apart.
bool LoadTextLines(const std::string& fileName, std::vector<std::string>& lines);
