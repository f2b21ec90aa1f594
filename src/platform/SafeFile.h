#pragma once
// Whole-file reads and writes that never leave a file half written.
//
// A file is replaced as a whole: the new contents go to a temporary file beside the name, are
// flushed to the disk and only then renamed over the name itself. A crash, a full disk or a
// refused write at any point leaves either the old file or the new one, never a mix; a
// temporary file left by a writer that was killed is removed by the next write of that name.
// A symbolic link at the name is never followed, and a file without its owner's write bit is
// never replaced: both are refused before anything is written. Errors are std::system_error
// carrying the errno.

#include "platform/Descriptor.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

// The whole file, or nothing when it cannot be opened or read (missing, not a regular file,
// no right).
std::optional<std::string> ReadWholeFile(const std::string& path);

// A write refused on purpose, before anything was written: the name is a symbolic link
// (ELOOP), or the file's mode has no owner write bit (EACCES), which also holds for root.
class RefusedFile : public std::system_error {
public:
    RefusedFile(int error, const std::string& path, std::string reason);
    // Why, in words ("it is a symbolic link").
    const std::string& Reason() const { return FReason; }
    // The path and the reason.
    const char* what() const noexcept override { return FWhat.c_str(); }

private:
    std::string FReason;
    std::string FWhat;
};

// Why a write failed, in words: a refusal's reason, or the system's text for the errno.
std::string FailureReason(const std::system_error& error);

// One replacement of one file, in two steps, so a caller can tell a refusal or a folder that
// refuses the file (the constructor throws) from a write that fails later (Commit throws).
class AtomicFile {
public:
    // Checks the name and creates the temporary file beside it. A new file gets newFileMode
    // (less the umask); a replaced one keeps its mode and, where the system lets us, its owner.
    explicit AtomicFile(const std::string& path, mode_t newFileMode = 0666);
    // Removes the temporary file when Commit did not complete.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes bytes, flushes them to the disk and renames the temporary file over the name.
    // Call once.
    void Commit(std::string_view bytes);

private:
    std::string FTarget;
    std::string FFolder;
    std::string FTemp;
    Descriptor FFd;
};

// Replaces the file at path with bytes through an AtomicFile.
void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         mode_t newFileMode = 0666);
