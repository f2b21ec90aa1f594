// Whole-file reads and writes that never leave a file half written.
#include "platform/SafeFile.h"

#include "common/TextRules.h"
#include "platform/Descriptor.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Flushes a folder's entries, so a rename in it survives a power cut.
void SyncFolder(const std::string& folder) {
    const Descriptor fd = OpenFile(folder, O_RDONLY | O_DIRECTORY);
    if (fd)
        fsync(fd.Get());
}

// Temporary files are named ".<name>.<pid>-<n>.tmp"; the writer's PID, or nothing when entry
// is no temporary file of name.
std::optional<pid_t> TemporaryOf(std::string_view entry, const std::string& name) {
    const std::string prefix = "." + name + ".";
    constexpr std::string_view suffix = ".tmp";
    if (!entry.starts_with(prefix) || !entry.ends_with(suffix))
        return std::nullopt;
    const std::string_view middle =
        entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto pid = ParseNumberIn<pid_t>(middle.substr(0, dash), 1);
    if (!pid || !ParseNumberIn<unsigned long>(middle.substr(dash + 1)))
        return std::nullopt;
    return pid;
}

// Removes the temporary files of name that writers which no longer run left in folder (a
// writer killed between creating its temporary file and renaming it).
void RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::optional<pid_t> pid = TemporaryOf(entry->d_name, name);
        if (!pid || *pid == getpid() || kill(*pid, 0) == 0 || errno != ESRCH)
            continue;
        // A writer holds a lock on its temporary file while it writes it: this also keeps the
        // file of a writer whose PID means another process here (another PID namespace).
        const Descriptor fd(
            openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd && flock(fd.Get(), LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirFd, entry->d_name, 0);
    }
    closedir(dir);
}

} // namespace

RefusedFile::RefusedFile(int error, const std::string& path, std::string reason)
    : std::system_error(error, std::generic_category()), FReason(std::move(reason)),
      FWhat(path + ": " + FReason) {}

std::string FailureReason(const std::system_error& error) {
    if (const auto* refused = dynamic_cast<const RefusedFile*>(&error))
        return refused->Reason();
    return error.code().message();
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // Not blocking on the open keeps a named pipe at path from stopping us; it is refused below.
    const Descriptor fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    if (!fd || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string bytes;
    if (ReadToEnd(fd.Get(), bytes) != 0)
        return std::nullopt;
    return bytes;
}

AtomicFile::AtomicFile(const std::string& path, mode_t newFileMode) : FTarget(path) {
    // The name itself is replaced, never what a link there names: a link planted in a folder
    // would otherwise let its maker pick the file we overwrite.
    struct stat old {};
    const bool replacing = lstat(FTarget.c_str(), &old) == 0;
    if (replacing && S_ISLNK(old.st_mode))
        throw RefusedFile(ELOOP, FTarget, "it is a symbolic link");
    // Root writes through any mode: the owner write bit is checked here, as the user's say.
    if (replacing && S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) == 0)
        throw RefusedFile(EACCES, FTarget, "it is read-only");

    const fs::path target(FTarget);
    FFolder = target.has_parent_path() ? target.parent_path().string() : ".";
    const std::string name = target.filename().string();
    RemoveStaleTemporaries(FFolder, name);

    // A name of our own, created exclusively and locked while we write it.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        FTemp = FFolder + "/." + name + "." + std::to_string(getpid()) + "-" +
                std::to_string(counter++) + ".tmp";
        FFd = OpenFile(FTemp, O_WRONLY | O_CREAT | O_EXCL, newFileMode);
        if (FFd)
            break;
        if (errno != EEXIST || attempt == 100)
            ThrowErrno(errno, "cannot create a file in " + FFolder);
    }
    flock(FFd.Get(), LOCK_EX);
    if (replacing && S_ISREG(old.st_mode)) {
        // Without the right to change the owner, the new file stays ours.
        if (old.st_uid != geteuid() || old.st_gid != getegid())
            (void)!fchown(FFd.Get(), old.st_uid, old.st_gid);
        fchmod(FFd.Get(), old.st_mode & 07777);
    }
}

AtomicFile::~AtomicFile() {
    if (FFd) {
        FFd.Close();
        unlink(FTemp.c_str());
    }
}

void AtomicFile::Commit(std::string_view bytes) {
    const IoResult written = WriteAll(FFd.Get(), bytes);
    if (!written.Ok())
        ThrowErrno(written.error, "cannot write " + FTarget);
    if (fsync(FFd.Get()) != 0)
        ThrowErrno(errno, "cannot write " + FTarget);
    if (const int error = FFd.Close(); error != 0) {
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

void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t newFileMode) {
    AtomicFile file(path, newFileMode);
    file.Commit(bytes);
}
