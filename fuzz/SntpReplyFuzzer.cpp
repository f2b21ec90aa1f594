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
    const SntpReply reply = CheckSntpReply(data + 8, size - 8, sent, (data[0] & 1) != 0);
    if (reply.kind == SntpReply::Usable) {
        // A usable reply always carries a non-zero transmit time.
        if (reply.transmit.seconds == 0 && reply.transmit.fraction == 0)
            __builtin_trap();
        volatile double seconds = NtpStampSeconds(reply.transmit) - NtpStampSeconds(reply.receive);
        (void)seconds;
    }
    // A kiss-o'-death always names four letters.
    if (reply.kind == SntpReply::Kiss && reply.kissCode.size() != 4)
        __builtin_trap();
    return 0;
}
