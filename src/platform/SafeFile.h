#pragma once
// Whole-file reads and writes that never leave a file half written.
//
// A file is replaced as a whole: the new contents go to a temporary file in the same folder,
// are flushed to the disk and only then renamed over the old file. A crash, a full disk or a
// refused write at any point leaves either the old file or the new one, never a mix. Errors
// are std::system_error carrying the errno.

#include <optional>
#include <string>
#include <string_view>

// The whole file, or nothing when it cannot be opened or read (missing, not a regular file,
// no right).
std::optional<std::string> ReadWholeFile(const std::string& path);

// One replacement of one file, in two steps, so a caller can tell a folder that refuses the
// file (the constructor throws) from a write that fails later (Commit throws).
class AtomicFile {
public:
    // Creates the temporary file beside path (beside the file a symbolic link at path names).
    explicit AtomicFile(const std::string& path);
    // Removes the temporary file when Commit did not complete.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes bytes, flushes them to the disk and renames the temporary file over the target,
    // which keeps the old file's permissions. Call once.
    void Commit(std::string_view bytes);

private:
    std::string FTarget;
    std::string FFolder;
    std::string FTemp;
    int FFd = -1;
};

// Replaces the file at path with bytes through an AtomicFile.
void WriteFileAtomically(const std::string& path, std::string_view bytes);
