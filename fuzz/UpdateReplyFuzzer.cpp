// Feeds arbitrary lines, as an update server's replies, to everything the client does with a
// status, value or size line and with the messages it builds from them: nothing crashes, only
// "YES" is accepted, every other status writes exactly one message, a value or a size is a
// number or (for a size) an error whose text holds no control character.
#include "common/Error.h"
#include "common/Text.h"
#include "update/UpdateProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);

    int messages = 0;
    const bool accepted = CheckReply(line, [&messages](const std::string&) { ++messages; });
    if (accepted != (line == "YES") || messages != (accepted ? 0 : 1))
        __builtin_trap();

    // A build or date value, and the date message of a release day.
    const std::int32_t value = ReplyValue(line);
    if (value >= 1 && DateTimeText(static_cast<TDateTime>(value)).empty())
        __builtin_trap();

    if (!line.empty() && line != "ERR") {
        try {
            const std::int64_t bytes = SizeLineValue(line);
            (void)SizeText(bytes);
        } catch (const KelvorError& e) {
            for (const char c : std::string(e.what()))
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    __builtin_trap();
        }
    }
    return 0;
}
