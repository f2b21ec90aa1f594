// Feeds arbitrary bytes to the HTTP date source's reading of the header lines, split at line
// feeds with a CR before them dropped, as the HTTP client hands them over: a found date is a
// whole second of the years 1 to 9999 and decodes to the fields it was built from; the Age field
// read beside it is never negative and never beyond 2^31 seconds.
#include "common/DateTime.h"
#include "sync/HttpDateSource.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        if (!lines.back().empty() && lines.back().back() == '\r')
            lines.back().pop_back();
        start = end + 1;
    }

    // The age of the reply, when there is one, lies within 0 and 2^31 seconds.
    if (const auto age = HttpAgeSeconds(lines); age && (*age < 0 || *age > (std::int64_t{1} << 31)))
        __builtin_trap();

    const auto date = ParseHttpDate(lines);
    if (!date)
        return 0;
    if (!std::isfinite(*date))
        __builtin_trap();
    // Not a bound on the value: before 1899-12-30 the time of day is subtracted from the day,
    // so 0001-01-01 00:00:01 lies below 0001-01-01 00:00.
    const DateTimeParts parts = DecodeDateTime(*date);
    if (parts.year < 1 || parts.year > 9999 || parts.millisecond != 0 ||
        EncodeDateTime(parts) != *date)
        __builtin_trap();
    return 0;
}
