// A stream over one open file.
#include "platform/FileStream.h"

#include "common/Error.h"
#include "common/Text.h"
#include "platform/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode, std::uint32_t rights)
    : FFileName(fileName) {
    // fmCreate is 0xFF00, so create holds only when all eight high bits of mode are set.
    const bool create = (mode & fmCreate) == fmCreate;
    // A new file only: an existing name, a symbolic link included, is never opened.
    const bool exclusive = create && (mode & fmExclusive);
    int flags = O_CLOEXEC;
    // Creating always opens read-write, whatever the low bits say.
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

    // rights 0 becomes 0666, which open then narrows by the umask.
    FHandle = OpenFile(fileName, flags, rights ? static_cast<mode_t>(rights) : 0666);
    if (!FHandle)
        throw KelvorError(what + SystemErrorText(errno));
    // fmShareDenyNone, or no share bits, takes no lock.
    const int share = mode & 0xF0;
    const int lock = share == fmShareExclusive ? LOCK_EX : share == fmShareDenyWrite ? LOCK_SH : 0;
    // The file is emptied only once the lock is held, so a file in use stays as it is.
    if (lock && flock(FHandle.Get(), lock | LOCK_NB) != 0) {
        const int error = errno;
        throw KelvorError(what + (error == EWOULDBLOCK ? std::string("The file is in use.")
                                                       : SystemErrorText(error)));
    }
    // If this throws, FHandle is already constructed, so its destructor closes the descriptor.
    if (create && ftruncate(FHandle.Get(), 0) != 0)
        throw KelvorError(what + SystemErrorText(errno));
}

TFileStream::~TFileStream() = default;

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    // A negative count is read as 0.
    const ssize_t n =
        ReadSome(FHandle.Get(), buffer, static_cast<std::size_t>(count > 0 ? count : 0));
    if (n < 0)
        throw KelvorError("Stream read error: " + SystemErrorText(errno));
    return n;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    const IoResult written =
        WriteAll(FHandle.Get(), buffer, static_cast<std::size_t>(count > 0 ? count : 0));
    if (!written.Ok())
        throw KelvorError("Stream write error: " + SystemErrorText(written.error));
    return static_cast<std::int64_t>(written.done);
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(FHandle.Get(), offset, whence);
    if (at < 0)
        throw KelvorError("Stream seek error: " + SystemErrorText(errno));
    return at;
}

std::int64_t TFileStream::Position() const {
    // Unlike Seek, this does not throw: a failure returns -1.
    return lseek(FHandle.Get(), 0, SEEK_CUR);
}

std::int64_t TFileStream::Size() const {
    struct stat info {};
    // An fstat failure gives size 0 rather than an error.
    return fstat(FHandle.Get(), &info) == 0 ? info.st_size : 0;
}
