// A stream over one open file.
#include "platform/FileStream.h"

#include "common/Error.h"
#include "common/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode, std::uint32_t rights)
    : FFileName(fileName) {
    const bool create = (mode & fmCreate) == fmCreate;
    // A new file only: an existing name, a symbolic link included, is never opened.
    const bool exclusive = create && (mode & fmExclusive);
    int flags = O_CLOEXEC;
    if (create)
        flags |= O_RDWR | O_CREAT | (exclusive ? O_EXCL | O_NOFOLLOW : 0);
    else if ((mode & 3) == fmOpenWrite)
        flags |= O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;
    const std::string what =
        std::string(create ? "Cannot create file \"" : "Cannot open file \"") + fileName + "\". ";

    FHandle = open(fileName.c_str(), flags, rights ? static_cast<mode_t>(rights) : 0666);
    if (FHandle < 0)
        throw KelvorError(what + SystemErrorText(errno));
    const int share = mode & 0xF0;
    const int lock = share == fmShareExclusive ? LOCK_EX : share == fmShareDenyWrite ? LOCK_SH : 0;
    // The file is emptied only once the lock is held, so a file in use stays as it is.
    if (lock && flock(FHandle, lock | LOCK_NB) != 0) {
        const int error = errno;
        close(FHandle);
        throw KelvorError(what + (error == EWOULDBLOCK ? std::string("The file is in use.")
                                                       : SystemErrorText(error)));
    }
    if (create && ftruncate(FHandle, 0) != 0) {
        const int error = errno;
        close(FHandle);
        throw KelvorError(what + SystemErrorText(error));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0)
        close(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    for (;;) {
        const ssize_t n = read(FHandle, buffer, static_cast<std::size_t>(count > 0 ? count : 0));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            throw KelvorError("Stream read error: " + SystemErrorText(errno));
    }
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    const char* p = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = write(FHandle, p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw KelvorError("Stream write error: " + SystemErrorText(n < 0 ? errno : ENOSPC));
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(FHandle, offset, whence);
    if (at < 0)
        throw KelvorError("Stream seek error: " + SystemErrorText(errno));
    return at;
}

std::int64_t TFileStream::Position() const {
    return lseek(FHandle, 0, SEEK_CUR);
}

std::int64_t TFileStream::Size() const {
    struct stat info {};
    return fstat(FHandle, &info) == 0 ? info.st_size : 0;
}
