// Whole-file reads and writes that never leave a file half written.
#include "platform/SafeFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Flushes a folder's entries, so a rename in it survives a power cut.
void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // Not blocking on the open keeps a named pipe at path from stopping us; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            close(fd);
            return bytes;
        } else if (errno != EINTR) {
            close(fd);
            return std::nullopt;
        }
    }
}

AtomicFile::AtomicFile(const std::string& path) : FTarget(path) {
    // Replace the file a link names, not the link.
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        const fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec)
            FTarget = resolved.string();
    }
    const fs::path target(FTarget);
    FFolder = target.has_parent_path() ? target.parent_path().string() : ".";
    const std::string name = target.filename().string();

    // A name of our own, created exclusively: the system's umask gives a new file its rights.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        FTemp = FFolder + "/." + name + "." + std::to_string(getpid()) + "-" +
                std::to_string(counter++) + ".tmp";
        FFd = open(FTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FFd >= 0)
            break;
        if (errno != EEXIST || attempt == 100)
            ThrowErrno(errno, "cannot create a file in " + FFolder);
    }
    struct stat old {};
    if (stat(FTarget.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        fchmod(FFd, old.st_mode & 07777);
}

AtomicFile::~AtomicFile() {
    if (FFd >= 0) {
        close(FFd);
        unlink(FTemp.c_str());
    }
}

void AtomicFile::Commit(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(FFd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ThrowErrno(n < 0 ? errno : EIO, "cannot write " + FTarget);
        done += static_cast<std::size_t>(n);
    }
    if (fsync(FFd) != 0)
        ThrowErrno(errno, "cannot write " + FTarget);
    const int fd = FFd;
    FFd = -1;
    if (close(fd) != 0) {
        const int error = errno;
        unlink(FTemp.c_str());
        ThrowErrno(error, "cannot write " + FTarget);
    }
    if (rename(FTemp.c_str(), FTarget.c_str()) != 0) {
        const int error = errno;
        unlink(FTemp.c_str());
        ThrowErrno(error, "cannot replace " + FTarget);
    }
    SyncFolder(FFolder);
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    AtomicFile file(path);
    file.Commit(bytes);
}
