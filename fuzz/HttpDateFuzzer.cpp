// Feeds arbitrary bytes to the HTTP date source's reading of a reply: once as a whole reply
// head (status line and header lines), once as header lines split at line feeds.
#include "common/DateTime.h"
#include "sync/HttpDateSource.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A found date lies within the calendar's years 1 to 9999.
void Check(const std::vector<std::string>& lines) {
    static const TDateTime kFirst = EncodeDate(1, 1, 1);
    static const TDateTime kLast = EncodeDate(9999, 12, 31) + 1;
    const auto date = ParseHttpDate(lines);
    if (date && !(std::isfinite(*date) && *date >= kFirst && *date < kLast))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    if (const auto head = ParseHttpReplyHead(bytes)) {
        if (head->status < 0 || head->status > 999)
            __builtin_trap();
        Check(head->lines);
    }

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    Check(lines);
    return 0;
}
