#pragma once
// The update server's handling of one request, without the network: the three request lines
// as the bytes come, the files of the served folder, and the reply.
//
// Only regular files whose real path lies inside the folder are served, each through one open
// descriptor: its size, its day and its bytes all come from that descriptor, so a file that
// grows or is replaced while it is sent changes nothing of what was announced.

#include "platform/Descriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The three request lines, read as the bytes come; bytes after the third line are ignored.
class RequestReader {
public:
    // Takes the bytes; gives the number of lines that they completed.
    std::size_t Take(std::string_view bytes);
    // A line held more than 16384 bytes before its end: the request cannot be read.
    bool TooLong() const { return FTooLong; }
    bool Complete() const { return FLines.size() == 3; }
    const std::vector<std::string>& Lines() const { return FLines; }

private:
    std::string FBuffer;
    std::vector<std::string> FLines;
    bool FTooLong = false;
};

// A file opened for serving, closed when the object goes.
class ServedFile {
public:
    ServedFile(::Descriptor fd, std::int64_t size, std::int64_t modified)
        : FFd(std::move(fd)), FSize(size), FModified(modified) {}

    int Descriptor() const { return FFd.Get(); }
    std::int64_t Size() const { return FSize; }
    // The last write, in seconds since 1970.
    std::int64_t Modified() const { return FModified; }

private:
    ::Descriptor FFd;
    std::int64_t FSize;
    std::int64_t FModified;
};

// The folder a server serves, by its real path.
class ServedFolder {
public:
    // Raises std::runtime_error when root is no folder.
    explicit ServedFolder(const std::string& root);

    const std::string& RealPath() const { return FRealPath; }

    enum class Lookup { Found, NotFound, Failed };
    // The regular file a bare name stands for (not empty, not "." or "..", no "/", "\" or NUL),
    // when its real path lies inside the folder. Failed: it could not be opened for another
    // reason than its absence (too many open files, no permission).
    Lookup Open(const std::string& name, std::optional<ServedFile>& file) const;
    // The bare names of the folder's entries.
    std::vector<std::string> Names() const;

private:
    std::string FRealPath;
    // The real path followed by "/": what the real path of every file served begins with.
    std::string FPrefix;
};

// The reply to a complete request, the file's bytes aside.
struct Reply {
    std::string head;               // the status line and, after "YES", the value line
    std::optional<ServedFile> file; // GETFILE: the file whose Size() bytes follow the head
    std::string log;                // a few words for the server's log
};

Reply Answer(const ServedFolder& folder, std::int32_t build, const std::vector<std::string>& lines);

// What is wrong with a release signature's words for the server: a warning that names the file
// and the command to sign it with, or empty when the trusted comment of signatureText names the
// signed file and the build the server offers.
std::string SignatureWarning(const std::string& signatureName, std::string_view signatureText,
                             std::int32_t build);
