// Feeds arbitrary bytes to the Time protocol client's reading of an answer: the first 4 bytes
// are the half round trip in milliseconds, the next one picks the base date, the rest (up to
// 4 bytes: the client raises for a longer one) is the answer.
#include "timeproto/TIdTimeUDP.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5 || size > 5 + kTimeAnswerSize)
        return 0;
    const std::uint32_t halfMs = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                                 (std::uint32_t{data[2]} << 8) | data[3];
    // 1900-01-01 (with its fraction, which must not count) or 1970-01-01.
    const TDateTime baseDate = (data[4] & 1) ? 25569.0 : 2.0 + (data[4] >> 1) / 256.0;
    const std::uint32_t seconds = TimeAnswerSeconds(data + 5, size - 5);
    const TDateTime value = TimeAnswerToLocal(seconds, baseDate, halfMs, -1.0 / 24);

    // Zero seconds are no time; anything else is a time after the base date, and counted from
    // 1900 it lies between 1968 and 2104 plus at most the half round trip's 50 days.
    if ((seconds == 0) != (value == 0) || !std::isfinite(value))
        __builtin_trap();
    if (seconds != 0) {
        const double base = std::trunc(baseDate);
        if (value < base)
            __builtin_trap();
        if (base == 2.0 && (value < 24856.0 || value > 74567.5 + 50.0))
            __builtin_trap();
    }
    return 0;
}
