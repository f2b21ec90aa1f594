// Feeds arbitrary bytes, as a client sends them, to the update server's request handling in
// pieces whose sizes the first byte picks, and answers the request from a folder that holds a
// file, a link to it, a link out of the folder, a sub-folder and a pipe. The lines come out the
// same as from the whole at once; a reply is one of the protocol's, "YES" only for a regular
// file inside the folder, with its size for GETFILE; nothing outside the folder is ever opened.
#include "ServerRequest.h"

#include "update/UpdateProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Folders {
    Folders() {
        char pattern[] = "/tmp/fuzz-update-server-XXXXXX";
        base = mkdtemp(pattern);
        fs::create_directory(base / "root");
        fs::create_directory(base / "outside");
        std::ofstream(base / "root" / "KelvorInstall.exe") << "0123456789";
        std::ofstream(base / "outside" / "secret") << "secret";
        fs::create_symlink("KelvorInstall.exe", base / "root" / "in");
        fs::create_symlink(base / "outside" / "secret", base / "root" / "out");
        fs::create_directory(base / "root" / "sub");
        mkfifo((base / "root" / "fifo").c_str(), 0600);
        served.emplace((base / "root").string());
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    fs::path base;
    std::optional<ServedFolder> served;
};

struct Outcome {
    std::vector<std::string> lines;
    bool tooLong = false;
};

Outcome ReadRequest(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    RequestReader reader;
    std::size_t completed = 0;
    for (std::size_t at = 0; at < size; at += piece) {
        completed += reader.Take(
            std::string_view(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at)));
        if (reader.TooLong() || reader.Complete())
            break;
    }
    if (completed != reader.Lines().size() || reader.Lines().size() > 3)
        __builtin_trap();
    for (const std::string& line : reader.Lines())
        if (line.size() > kMaxUpdateLineBytes || line.find('\n') != std::string::npos)
            __builtin_trap();
    return {reader.Lines(), reader.TooLong()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folders folders;
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const Outcome whole = ReadRequest(data + 1, size - 1, size);
    const Outcome pieces = ReadRequest(data + 1, size - 1, piece);
    if (whole.tooLong != pieces.tooLong || whole.lines != pieces.lines)
        __builtin_trap();
    if (whole.lines.size() != 3)
        return 0;

    const Reply reply = Answer(*folders.served, 17, whole.lines);
    const std::vector<std::string>& lines = whole.lines;
    const bool known = lines[1] == "GETBUILD" || lines[1] == "GETDATE" || lines[1] == "GETFILE";
    static const std::set<std::string> kServed = {"KelvorInstall.exe", "in"};
    const std::string expected = lines[0] != kUpdateTag         ? "HDR\r\n"
                                 : !known                       ? "UCM\r\n"
                                 : kServed.count(lines[2]) == 0 ? "FNF\r\n"
                                                                : std::string();
    if (!expected.empty()) {
        if (reply.head != expected || reply.file)
            __builtin_trap();
        return 0;
    }
    if (reply.head.rfind("YES\r\n", 0) != 0)
        __builtin_trap();
    if (lines[1] == "GETBUILD" && reply.head != "YES\r\n17\r\n")
        __builtin_trap();
    if (lines[1] == "GETFILE" &&
        (reply.head != "YES\r\n10\r\n" || !reply.file || reply.file->Size() != 10))
        __builtin_trap();
    if (lines[1] != "GETFILE" && reply.file)
        __builtin_trap();
    return 0;
}
