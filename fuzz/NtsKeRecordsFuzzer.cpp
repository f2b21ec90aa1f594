// Feeds arbitrary bytes to the parser of the NTS key exchange's response records.
#include "timeproto/NtsKeRecords.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const NtsKe::ParseResult r = NtsKe::ParseResponse(data, size);
    switch (r.status) {
    case NtsKe::ParseResult::Complete:
        // An accepted response holds one to eight cookies, none empty, and a sane port.
        if (r.response.cookies.empty() || r.response.cookies.size() > NtsKe::kMaxCookies)
            __builtin_trap();
        for (const Bytes& cookie : r.response.cookies) {
            if (cookie.empty())
                __builtin_trap();
        }
        if (r.response.port && *r.response.port == 0)
            __builtin_trap();
        if (r.response.server && r.response.server->empty())
            __builtin_trap();
        break;
    case NtsKe::ParseResult::Refused:
        if (r.reason.empty())
            __builtin_trap();
        break;
    case NtsKe::ParseResult::Incomplete:
        break;
    }
    return 0;
}
