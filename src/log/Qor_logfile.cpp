// The log file component.
#include "log/Qor_logfile.h"

#include "common/Error.h"
#include "common/Text.h"
#include "log/LogLine.h"

#include <cerrno>
#include <chrono>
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

void SplitLines(const std::string& content, std::vector<std::string>& lines) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\r' && content[i] != '\n')
            continue;
        lines.push_back(content.substr(start, i - start));
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < content.size())
        lines.push_back(content.substr(start));
}

bool ReadWhole(const std::string& path, std::string& content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    content.clear();
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return n == 0;
}

// Writes all bytes and syncs them to the disk; the errno of a failure, 0 on success.
int WriteSynced(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return fdatasync(fd) == 0 ? 0 : errno;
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
            SplitLines(content, lines);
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
    return FLineCount;
}

void TQor_logfile::Loaded() {
    std::lock_guard lock(FLock);
    OpenLog();
}

// The caller holds the lock. A failure raises nothing: the next line tries again.
void TQor_logfile::OpenLog() {
    if (FFile >= 0 || FFilename.empty())
        return;
    const bool existed = FileExists(FFilename);
    // Never truncate: a file that appeared since the test above keeps its lines.
    FFile = open(FFilename.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    FLineCount = 0;
    if (FFile >= 0) {
        // Count the lines of an existing file only once it is open, so that a file that cannot
        // be opened does not cost the read attempts with every line.
        std::vector<std::string> lines;
        if (existed && LoadTextLines(FFilename, lines))
            FLineCount = static_cast<int>(lines.size());
    } else if (OnOpenFailed) {
        OnOpenFailed(*this);
    }
}

// The caller holds the lock.
void TQor_logfile::CloseLog() {
    if (FFile < 0)
        return;
    const int fd = FFile;
    FFile = -1;
    FLineCount = 0;
    const int failed = close(fd) == 0 ? 0 : errno;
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
    if (FFile >= 0) {
        const int failed = WriteSynced(FFile, line + "\r\n");
        if (failed != 0)
            throw KelvorError("Failed to write to " + FFilename + ": " + SystemErrorText(failed));
        ++FLineCount;
    }
    if (AfterLog)
        AfterLog(*this, line);
}
