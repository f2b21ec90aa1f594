// The update server's handling of one request.
#include "ServerRequest.h"

#include "common/Text.h"
#include "platform/Clock.h"
#include "platform/Minisign.h"
#include "update/ReleaseComment.h"
#include "update/UpdateProtocol.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

// ---- The request lines ---------------------------------------------------------------------

std::size_t RequestReader::Take(std::string_view bytes) {
    // Once three lines are in, or a line was too long, further bytes are ignored and nothing
    // counts as completed.
    if (Complete() || FTooLong)
        return 0;
    FBuffer.append(bytes);
    std::size_t completed = 0;
    std::string line;
    // Stops at the third line, so any lines beyond it stay in the buffer and are cleared below
    // along with a partial rest.
    while (!Complete()) {
        const LineCut cut = CutLine(FBuffer, line);
        if (cut == LineCut::Incomplete)
            break;
        if (cut == LineCut::TooLong) {
            FTooLong = true;
            break;
        }
        FLines.push_back(line);
        ++completed;
    }
    if (Complete() || FTooLong)
        FBuffer.clear();
    return completed;
}

// ---- The files -----------------------------------------------------------------------------

namespace {

// A name that stands for one entry of the folder: not empty, not "." or "..", without a path
// separator or a NUL.
bool IsBareName(const std::string& name) {
    // The explicit length 3 keeps the NUL among the characters searched; a plain literal would end
    // before it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The path an open descriptor stands for, with every link resolved.
std::optional<std::string> DescriptorPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string path(PATH_MAX, '\0');
    // readlink writes no terminating NUL and fills the buffer when the path may be cut off, so a
    // result of the full size is refused.
    const ssize_t n = readlink(link.c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return std::nullopt;
    path.resize(static_cast<std::size_t>(n));
    return path;
}

} // namespace

ServedFolder::ServedFolder(const std::string& root) {
    // realpath resolves every link, so FPrefix can be compared with the resolved path of each
    // opened file.
    char* real = realpath(root.c_str(), nullptr);
    struct stat info {};
    if (!real || stat(real, &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::free(real);
        throw std::runtime_error(root + " is no folder");
    }
    FRealPath = real;
    std::free(real);
    // The trailing slash keeps a sibling such as /srv/up2 from matching /srv/up. The root stays
    // "/" rather than becoming "//".
    FPrefix = FRealPath == "/" ? FRealPath : FRealPath + "/";
}

ServedFolder::Lookup ServedFolder::Open(const std::string& name,
                                        std::optional<ServedFile>& file) const {
    file.reset();
    if (!IsBareName(name))
        return Lookup::NotFound;
    // Without waiting: a pipe is opened at once, and then refused as no regular file.
    Descriptor opened = OpenFile(FPrefix + name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) {
        const int error = errno;
        // Errors that mean no usable entry by that name answer NotFound, ELOOP included. Others,
        // such as EACCES or EMFILE, are Failed.
        return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG
                   ? Lookup::NotFound
                   : Lookup::Failed;
    }
    const int fd = opened.Get(); // closed on every refusal below
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return Lookup::Failed;
    if (!S_ISREG(info.st_mode))
        return Lookup::NotFound;
    // The check runs on the opened descriptor, so a link inside the folder that leads outside is
    // refused, and the file checked is the file served.
    const std::optional<std::string> real = DescriptorPath(fd);
    if (!real)
        return Lookup::Failed;
    if (real->compare(0, FPrefix.size(), FPrefix) != 0)
        return Lookup::NotFound;
    // Size and last write come from the same fstat as the type check.
    file.emplace(std::move(opened), info.st_size, info.st_mtim.tv_sec);
    return Lookup::Found;
}

std::vector<std::string> ServedFolder::Names() const {
    std::vector<std::string> names;
    // Lists every entry, not only regular files, in readdir order. An unreadable folder gives an
    // empty list.
    DIR* dir = opendir(FRealPath.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

// ---- The reply -----------------------------------------------------------------------------

Reply Answer(const ServedFolder& folder, std::int32_t build,
             const std::vector<std::string>& lines) {
    const auto status = [](const char* code) {
        Reply reply;
        reply.head = std::string(code) + "\r\n";
        reply.log = code;
        return reply;
    };
    // Checks go in order: the header (three lines and the tag), then the command, then the file.
    // So GETBUILD and GETDATE also answer FNF for a name that is not served.
    if (lines.size() != 3 || lines[0] != kUpdateTag)
        return status("HDR");
    const std::string& command = lines[1];
    if (command != "GETBUILD" && command != "GETDATE" && command != "GETFILE")
        return status("UCM");
    std::optional<ServedFile> file;
    switch (folder.Open(lines[2], file)) {
    case ServedFolder::Lookup::NotFound:
        return status("FNF");
    case ServedFolder::Lookup::Failed:
        return status("ERR");
    case ServedFolder::Lookup::Found:
        break;
    }
    Reply reply;
    std::string value;
    if (command == "GETBUILD") {
        // The server's own build, whatever file was named.
        value = IntToText(build);
    } else if (command == "GETDATE") {
        // The whole days since 1899-12-30 of the local date of the last write.
        value = IntToText(static_cast<std::int64_t>(
            std::floor(UnixToLocal(static_cast<double>(file->Modified())))));
    } else {
        value = IntToText(file->Size());
        // Only GETFILE keeps the descriptor. For the other commands it closes when file goes out
        // of scope.
        reply.file = std::move(file);
    }
    reply.head = "YES\r\n" + value + "\r\n";
    reply.log = "YES " + value;
    return reply;
}

std::string SignatureWarning(const std::string& signatureName, std::string_view signatureText,
                             std::int32_t build) {
    constexpr std::string_view kSuffix = ".minisig";
    // Drops the last eight characters: app.zip.minisig gives app.zip.
    const std::string signedName = signatureName.substr(0, signatureName.size() - kSuffix.size());
    const std::optional<std::string> comment = MinisignTrustedComment(signatureText);
    std::string problem;
    if (!comment) {
        problem = "it is no minisign signature";
    } else {
        const ReleaseWords words = ParseReleaseWords(*comment);
        // The first failing check is the one reported: a missing or different file word, then a
        // missing build, then a different build.
        if (!words.file || *words.file != signedName)
            problem = "its trusted comment does not name the file (file:" + signedName + ")";
        else if (!words.build)
            problem = "its trusted comment names no build (build:" + IntToText(build) + ")";
        else if (*words.build != build)
            problem = "its trusted comment names build " + IntToText(*words.build) +
                      ", the server offers build " + IntToText(build);
    }
    if (problem.empty())
        return {};
    // Every name passes through PrintableText before it enters the message. The suggested -t text
    // is what ReleaseWordsText builds from the signed file and the server's build.
    return "warning: " + PrintableText(signatureName) + ": " + problem + "; clients refuse " +
           PrintableText(signedName) + ". Sign it with: minisign -S -m " +
           PrintableText(signedName) + " -t \"" +
           PrintableText(ReleaseWordsText(signedName, build)) + "\"";
}
