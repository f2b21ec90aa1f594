// The log file component.
#include "log/Qor_logfile.h"

#include "common/Error.h"
#include "common/Text.h"
#include "common/TextRules.h"
#include "log/LogLine.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A regular file (or anything but a folder) stands at the path.
bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool ReadWhole(const std::string& path, std::string& content) {
    const Descriptor fd = OpenFile(path, O_RDONLY);
    if (!fd)
        return false;
    content.clear();
    return ReadToEnd(fd.Get(), content) == 0;
}

// The lines of the file behind fd, read from its start in blocks: a line ends at CR LF, CR or
// LF, and a last line needs no end. Nothing but one block is held, so any size costs the
// same memory. A file that cannot be read counts 0 lines.
int CountTextLines(int fd) {
    char buffer[65536];
    std::int64_t lines = 0;
    off_t offset = 0;
    bool afterCr = false;
    bool openLine = false; // bytes after the last line end
    for (;;) {
        const ssize_t n = ReadSomeAt(fd, buffer, sizeof buffer, offset);
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        offset += n;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n' && afterCr) {
                afterCr = false; // the LF of a CR LF: the CR ended the line
                continue;
            }
            afterCr = c == '\r';
            if (c == '\r' || c == '\n') {
                ++lines;
                openLine = false;
            } else {
                openLine = true;
            }
        }
    }
    if (openLine)
        ++lines;
    return lines > INT_MAX ? INT_MAX : static_cast<int>(lines);
}

// Appends the bytes as one whole and syncs them to the disk; the errno of a failure, 0 on
// success. A failure cuts the file back to where it ended before, so a full disk never
// leaves part of a line for the next one to be glued onto.
int AppendWhole(int fd, const std::string& bytes) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return errno;
    const IoResult written = WriteAll(fd, bytes);
    int failed = written.error;
    if (failed == 0 && fdatasync(fd) != 0)
        failed = errno;
    if (failed != 0 && written.done > 0 && S_ISREG(st.st_mode)) {
        while (ftruncate(fd, st.st_size) != 0 && errno == EINTR) {
        }
    }
    return failed;
}

} // namespace

bool LoadTextLines(const std::string& fileName, std::vector<std::string>& lines) {
    lines.clear();
    if (!FileExists(fileName))
        return false;
    constexpr int kAttempts = 10;
    constexpr auto kPause = std::chrono::milliseconds(50);
    std::string content;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (ReadWhole(fileName, content)) {
            lines = SplitLines(content);
            return true;
        }
        if (attempt < kAttempts)
            std::this_thread::sleep_for(kPause);
    }
    return false;
}

TQor_logfile::TQor_logfile(const Clock& clock) : TQor_Custom_Component("r1.15/"), FClock(clock) {}

TQor_logfile::~TQor_logfile() {
    std::lock_guard lock(FLock);
    try {
        CloseLog();
    } catch (const KelvorError&) {
        // Every line was synced when it was written; only the close itself failed.
    }
}

std::string TQor_logfile::Filename() const {
    std::lock_guard lock(FLock);
    return FFilename;
}

void TQor_logfile::SetFilename(const std::string& value) {
    std::lock_guard lock(FLock);
    if (value == FFilename)
        return;
    CloseLog();
    FFilename = value;
    OpenLog();
}

int TQor_logfile::MaxLines() const {
    std::lock_guard lock(FLock);
    return FMaxLines;
}

void TQor_logfile::SetMaxLines(int value) {
    std::lock_guard lock(FLock);
    if (value >= 0)
        FMaxLines = value;
}

bool TQor_logfile::TimeStamp() const {
    std::lock_guard lock(FLock);
    return FTimeStamp;
}

void TQor_logfile::SetTimeStamp(bool value) {
    std::lock_guard lock(FLock);
    FTimeStamp = value;
}

int TQor_logfile::LineCount() const {
    std::lock_guard lock(FLock);
    return CountedLines();
}

std::string TQor_logfile::OpenError() const {
    std::lock_guard lock(FLock);
    return FOpenError;
}

void TQor_logfile::Loaded() {
    std::lock_guard lock(FLock);
    OpenLog();
}

// The caller holds the lock. An existing file is counted only when the count is first needed
// (the line limit, or a read of the count), so naming a large log costs nothing.
int TQor_logfile::CountedLines() const {
    if (!FLinesCounted) {
        FLineCount = FFile ? CountTextLines(FFile.Get()) : 0;
        FLinesCounted = true;
    }
    return FLineCount;
}

// The caller holds the lock. A failure raises nothing: the next line tries again.
void TQor_logfile::OpenLog() {
    if (FFile || FFilename.empty())
        return;
    // Never truncate: a file that is there keeps its lines. Never follow a symbolic link: a
    // link planted at the log's name must not have its target written. Opened for reading too,
    // so the lines are counted through this very file.
    constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    FFile = OpenFile(FFilename, O_RDWR | kFlags, 0644);
    if (!FFile && errno == EACCES)
        FFile = OpenFile(FFilename, O_WRONLY | kFlags, 0644); // a log we may only write
    FLineCount = 0;
    FLinesCounted = true;
    if (FFile) {
        FOpenError.clear();
        struct stat st {};
        FLinesCounted = fstat(FFile.Get(), &st) == 0 && st.st_size == 0;
        return;
    }
    const int failed = errno;
    struct stat st {};
    if (failed == ELOOP && lstat(FFilename.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        FOpenError = "The log file " + FFilename +
                     " is a symbolic link; Kelvor does not write through links. Name the file "
                     "itself.";
    else
        FOpenError = "Failed to open " + FFilename + ": " + SystemErrorText(failed);
    if (OnOpenFailed)
        OnOpenFailed(*this);
}

// The caller holds the lock.
void TQor_logfile::CloseLog() {
    if (!FFile)
        return;
    FLineCount = 0;
    FLinesCounted = true;
    const int failed = FFile.Close();
    if (failed != 0)
        throw KelvorError("Failed to close " + FFilename + ": " + SystemErrorText(failed));
    if (OnCloseLog)
        OnCloseLog(*this);
}

void TQor_logfile::RestartLog() {
    std::lock_guard lock(FLock);
    CloseLog();
    if (FileExists(FFilename) && unlink(FFilename.c_str()) != 0 && errno != ENOENT)
        throw KelvorError("Failed to delete " + FFilename);
    OpenLog();
}

void TQor_logfile::AddLine(const std::string& text) {
    if (text.empty())
        return;

    // The limit is tested before the line, and only once the count is above it, so a file
    // holds at most MaxLines + 1 lines. The handler runs without the lock.
    const int maxLines = MaxLines();
    if (maxLines > 0 && LineCount() > maxLines) {
        bool dontRemoveLines = false;
        if (OnLogFull)
            OnLogFull(*this, dontRemoveLines);
        if (!dontRemoveLines)
            RestartLog();
    }

    std::lock_guard lock(FLock);
    OpenLog();
    std::string line = FTimeStamp ? StampedLogLine(FClock, text) : text;
    if (OnLog)
        OnLog(*this, line);
    if (FFile) {
        const int failed = AppendWhole(FFile.Get(), line + "\r\n");
        if (failed != 0)
            throw KelvorError("Failed to write to " + FFilename + ": " + SystemErrorText(failed));
        if (FLinesCounted)
            ++FLineCount;
    }
    if (AfterLog)
        AfterLog(*this, line);
}
