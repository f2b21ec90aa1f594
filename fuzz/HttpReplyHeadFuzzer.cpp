// Feeds arbitrary bytes, as a web server's reply to HEAD, to the HTTP client's reading of the
// reply head, in pieces whose sizes the first byte picks: the header block ends at the same
// place as when the bytes come at once, and a head read from it holds a status of three digits
// and its lines, each non-empty, without a line feed, and built back into a block they read
// the same.
#include "sync/HttpDateSource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::size_t BlockEndInPieces(const std::string& reply, std::size_t piece) {
    std::string bytes;
    std::size_t scanned = 0;
    for (std::size_t at = 0; at < reply.size(); at += piece) {
        bytes.append(reply, at, std::min(piece, reply.size() - at));
        const std::size_t end = HttpHeaderBlockEnd(bytes, scanned);
        if (end != std::string::npos)
            return end;
    }
    return std::string::npos;
}

bool SameHead(const HttpReplyHead& a, const HttpReplyHead& b) {
    return a.status == b.status && a.lines == b.lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Any text: a status in range and lines without a line feed, or nothing.
    if (const auto head = ParseHttpReplyHead(reply)) {
        if (head->status < 0 || head->status > 999)
            __builtin_trap();
        for (const std::string& line : head->lines)
            if (line.find('\n') != std::string::npos)
                __builtin_trap();
    }

    std::size_t scanned = 0;
    const std::size_t end = HttpHeaderBlockEnd(reply, scanned);
    if (end != BlockEndInPieces(reply, piece))
        __builtin_trap();
    if (end == std::string::npos)
        return 0;
    // The empty line: at the start or after a line feed, a line feed or CR LF.
    if ((end > 0 && reply[end - 1] != '\n') ||
        !(reply.compare(end, 1, "\n") == 0 || reply.compare(end, 2, "\r\n") == 0))
        __builtin_trap();

    const auto head = ParseHttpReplyHead(reply.substr(0, end));
    if (!head)
        return 0;
    if (head->status < 0 || head->status > 999)
        __builtin_trap();
    char status[16];
    std::snprintf(status, sizeof status, "HTTP/1.1 %03d\r\n", head->status);
    std::string rebuilt = status;
    for (const std::string& line : head->lines) {
        if (line.empty() || line.find('\n') != std::string::npos)
            __builtin_trap();
        rebuilt += line + "\r\n";
    }
    const auto again = ParseHttpReplyHead(rebuilt);
    if (!again || !SameHead(*again, *head))
        __builtin_trap();
    return 0;
}
