// Feeds arbitrary bytes to the SNTP reply check: the first 8 bytes are the request's
// transmit timestamp, the rest the reply.
#include "timeproto/TIdSNTP.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return 0;
    NtpStamp sent;
    sent.seconds = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                   (std::uint32_t{data[2]} << 8) | data[3];
    sent.fraction = (std::uint32_t{data[4]} << 24) | (std::uint32_t{data[5]} << 16) |
                    (std::uint32_t{data[6]} << 8) | data[7];
    const auto transmit = CheckSntpReply(data + 8, size - 8, sent, (data[0] & 1) != 0);
    if (transmit) {
        // A usable reply always carries a non-zero transmit time.
        if (transmit->seconds == 0 && transmit->fraction == 0)
            __builtin_trap();
        volatile double seconds = NtpSecondsSince1900(transmit->seconds);
        (void)seconds;
    }
    return 0;
}
